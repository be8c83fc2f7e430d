/*
 * Starts a program with posix_spawn and follows it by polling. The constructor builds the
 * environment and argument arrays, sends both output streams to one file and keeps the process id.
 * From then on output() rereads that file, while waitForExit asks the kernel whether the child has
 * ended and stores its status once. waitForOutput combines the two, and the stored status tells
 * signal() and the destructor that the id must no longer be used.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "support/program_runner.h"
#include "support/temp_dir.h"
#include "support/wait.h"

extern char** environ;

namespace tavenly::testing {

ProgramRunner::ProgramRunner(const std::string& program, const std::vector<std::string>& args,
                             const std::map<std::string, std::string>& environment,
                             const std::filesystem::path& outputFile)
    : outputFile_(outputFile) {
  // Keyed by name, so an entry of `environment` replaces an inherited variable instead of adding a
  // second one with the same name.
  std::map<std::string, std::string> merged;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const auto eq = text.find('=');
    if (eq != std::string::npos) merged[text.substr(0, eq)] = text.substr(eq + 1);
  }
  for (const auto& [name, value] : environment) merged[name] = value;
  std::vector<std::string> envStrings;
  for (const auto& [name, value] : merged) envStrings.push_back(name + "=" + value);
  std::vector<char*> envp;
  // The pointers go into envStrings, so they are taken only once it is complete: a later push_back
  // could move the strings.
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStrings{program};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Must follow the open of descriptor 1. Sharing one open file also shares its offset, so the two
  // streams append after each other instead of overwriting.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // The test binary may block signals in some threads; the program must start with none blocked.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  // posix_spawn returns an error number rather than setting errno. With pid_ at -1, started() is
  // false and the other methods leave the process calls alone.
  if (posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), envp.data()) != 0) pid_ = -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
}

ProgramRunner::~ProgramRunner() {
  // A status already collected means the child was reaped and its id may belong to another
  // process. Otherwise the waitpid after the kill keeps it from staying a zombie.
  if (pid_ > 0 && !exitStatus_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

std::string ProgramRunner::output() const { return readFile(outputFile_).value_or(""); }

bool ProgramRunner::waitForOutput(const std::string& text, std::chrono::seconds limit) {
  bool ended = false;
  // True here means only that the wait stopped early, for the text or for the end of the program;
  // `ended` tells which.
  const bool seen = waitUntil(
      [&] {
        if (output().find(text) != std::string::npos) return true;
        // A zero limit looks without sleeping. If the child has ended, this also stores its
        // status, so a later waitForExit still returns it.
        ended = exitStatus_ || waitForExit(std::chrono::seconds(0));
        return ended;
      },
      limit, std::chrono::milliseconds(20));
  // A program that ended may have written the text just before it went.
  return seen && (!ended || output().find(text) != std::string::npos);
}

void ProgramRunner::signal(int signal) {
  if (pid_ > 0 && !exitStatus_) ::kill(pid_, signal);
}

std::optional<int> ProgramRunner::waitForExit(std::chrono::seconds limit) {
  if (exitStatus_ || pid_ <= 0) return exitStatus_;
  waitUntil(
      [&] {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
        // An exit code of 3 stays 3; a death by SIGKILL, signal 9, gives 128 + 9 = 137.
        exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
      },
      limit, std::chrono::milliseconds(20));
  return exitStatus_;
}

std::string requiredEnv(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

}  // namespace tavenly::testing
