#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/process.h"

extern char** environ;

namespace tavenly {
namespace {

std::string reason(int error) { return std::generic_category().message(error); }

// Closes a descriptor once; -1 means closed.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

Result<Pipe> makePipe() {
  std::array<int, 2> fds{};
  // Close-on-exec, so that children started by other threads at the same time never hold our
  // ends open (that would keep our reads from ever seeing the end of the output).
  if (::pipe2(fds.data(), O_CLOEXEC) != 0) return fail("pipe: " + reason(errno));
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// The environment for the child: ours, with the extra variables replacing any of the same name.
std::vector<std::string> childEnvironment(const ProcessOptions& options) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    bool overridden = false;
    for (const auto& [name, value] : options.extraEnvironment) {
      if (text.size() > name.size() && text.substr(0, name.size()) == name && text[name.size()] == '=') {
        overridden = true;
        break;
      }
    }
    if (!overridden) entries.emplace_back(text);
  }
  for (const auto& [name, value] : options.extraEnvironment) entries.push_back(name + "=" + value);
  return entries;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> list;
  list.reserve(texts.size() + 1);
  for (std::string& text : texts) list.push_back(text.data());
  list.push_back(nullptr);
  return list;
}

int exitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Spawns `program` with stdin from /dev/null and stdout/stderr on the given descriptors.
Result<pid_t> spawn(const std::string& program, const std::vector<std::string>& args, const ProcessOptions& options,
                    int outFd, int errFd) {
  std::vector<std::string> argvTexts;
  argvTexts.reserve(args.size() + 1);
  argvTexts.push_back(program);
  argvTexts.insert(argvTexts.end(), args.begin(), args.end());
  std::vector<char*> argv = pointers(argvTexts);
  std::vector<std::string> envTexts = childEnvironment(options);
  std::vector<char*> envp = pointers(envTexts);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outFd, 1);
  posix_spawn_file_actions_adddup2(&actions, errFd, 2);
  // The child gets standard input, output and error and nothing else, whatever this process
  // holds open: a descriptor opened by a library without close-on-exec, or by another thread
  // between its open and marking it, must not reach a window process (a listening socket
  // there keeps the port bound after a stop, or after this process is killed).
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  // The child starts with default signal handling, whatever this program has set up.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all;
  sigfillset(&all);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = 0;
  // posix_spawnp searches PATH for a bare name, like a shell would, but runs no shell.
  const int error = ::posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return fail("exec: \"" + program + "\": " + reason(error));
  return pid;
}

Result<int> waitForPid(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail("wait: " + reason(errno));
  }
  return exitCodeOf(status);
}

// Reads both pipes to their end; reading only one at a time could deadlock with a child that
// fills the other pipe's buffer.
void drain(Fd& out, Fd& err, std::string& outText, std::string& errText) {
  std::array<char, 65536> buffer{};
  while (out.get() >= 0 || err.get() >= 0) {
    std::array<pollfd, 2> watched{pollfd{out.get(), POLLIN, 0}, pollfd{err.get(), POLLIN, 0}};
    if (::poll(watched.data(), watched.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (size_t i = 0; i < watched.size(); ++i) {
      if (watched[i].fd < 0 || watched[i].revents == 0) continue;
      Fd& fd = i == 0 ? out : err;
      std::string& text = i == 0 ? outText : errText;
      const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
      if (got > 0) {
        text.append(buffer.data(), static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        fd.reset();
      }
    }
  }
}

class LinuxChildProcess final : public ChildProcess {
 public:
  explicit LinuxChildProcess(pid_t pid) : pid_(pid) {}

  ~LinuxChildProcess() override {
    if (left_.load()) return;
    terminate();
    (void)wait();
  }

  Result<std::optional<int>> waitFor(std::chrono::milliseconds limit) override {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      {
        std::lock_guard lock(mu_);
        if (reaped_) return std::optional<int>(exitCode_);
      }
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT | WNOHANG) != 0) {
        if (errno == EINTR) continue;
        return fail("wait: " + reason(errno));
      }
      if (info.si_pid != 0) {
        Result<int> code = wait();
        if (!code) return fail(code.error());
        return std::optional<int>(*code);
      }
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return std::optional<int>();
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(deadline - now, kPollStep));
    }
  }

  void leaveRunning() override { left_.store(true); }

  Result<int> wait() override {
    // Waiting without reaping first keeps the pid ours until terminate() can no longer use it.
    siginfo_t info{};
    for (;;) {
      {
        std::lock_guard lock(mu_);
        if (reaped_) return exitCode_;
      }
      if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) == 0) break;
      if (errno != EINTR) return fail("wait: " + reason(errno));
    }
    std::lock_guard lock(mu_);
    if (!reaped_) {
      Result<int> code = waitForPid(pid_);
      if (!code) return code;
      exitCode_ = *code;
      reaped_ = true;
    }
    return exitCode_;
  }

  void terminate() override {
    std::lock_guard lock(mu_);
    if (!reaped_) ::kill(pid_, SIGKILL);
  }

 private:
  static constexpr std::chrono::milliseconds kPollStep{10};

  std::mutex mu_;  // guards reaped_ and exitCode_; held while reaping so kill() never hits a reused pid
  std::atomic<bool> left_{false};
  pid_t pid_;
  bool reaped_ = false;
  int exitCode_ = -1;
};

}  // namespace

Result<ProcessOutput> runProcess(const std::string& program, const std::vector<std::string>& args) {
  return runProcess(program, args, ProcessOptions{});
}

Result<ProcessOutput> runProcess(const std::string& program, const std::vector<std::string>& args,
                                 const ProcessOptions& options) {
  Result<Pipe> out = makePipe();
  if (!out) return fail(out.error());
  Result<Pipe> err = makePipe();
  if (!err) return fail(err.error());

  Result<pid_t> pid = spawn(program, args, options, out->write.get(), err->write.get());
  // Our copies of the write ends must go, or the reads below never see the end of the output.
  out->write.reset();
  err->write.reset();
  if (!pid) return fail(pid.error());

  ProcessOutput result;
  drain(out->read, err->read, result.standardOutput, result.standardError);
  Result<int> code = waitForPid(*pid);
  if (!code) return fail(code.error());
  result.exitCode = *code;
  return result;
}

Result<std::unique_ptr<ChildProcess>> startProcess(const std::string& program, const std::vector<std::string>& args,
                                                   const ProcessOptions& options) {
  Fd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (null.get() < 0) return fail("open /dev/null: " + reason(errno));
  Result<pid_t> pid = spawn(program, args, options, null.get(), null.get());
  if (!pid) return fail(pid.error());
  return std::unique_ptr<ChildProcess>(std::make_unique<LinuxChildProcess>(*pid));
}

}  // namespace tavenly
