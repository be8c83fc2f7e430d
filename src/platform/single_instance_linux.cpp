#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/files.h"
#include "platform/single_instance.h"

namespace tavenly {
namespace {

constexpr std::string_view kShowRequest = "show\n";
constexpr std::string_view kShownAnswer = "shown\n";
constexpr auto kAnswerWait = std::chrono::milliseconds(2000);
// How long a newcomer looks for the holder's socket: the holder takes the lock a moment before
// it listens, and gives the socket up a moment before it lets the lock go.
constexpr auto kHolderWait = std::chrono::milliseconds(2000);

std::string reason(int error) { return std::strerror(error); }

// A folder of this user's that nobody else may enter: the only kind in which a socket or lock
// file cannot be made, taken or replaced by another local user.
bool isPrivateFolder(const struct stat& info) {
  return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// The socket's address: its path when it fits, else the same file reached through the folder's
// descriptor, which is always short.
socklen_t socketAddress(const std::string& path, int folderFd, const std::string& fileName, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  std::string text = path;
  if (text.size() >= sizeof address.sun_path) text = "/proc/self/fd/" + std::to_string(folderFd) + "/" + fileName;
  std::memcpy(address.sun_path, text.data(), std::min(text.size(), sizeof address.sun_path - 1));
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + text.size() + 1);
}

int newSocket() { return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0); }

bool writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads until a line feed, the peer's close, 64 bytes or `limit`; returns what came.
std::string readLine(int fd, std::chrono::milliseconds limit) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (text.size() < 64 && (text.empty() || text.back() != '\n')) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd wait{fd, POLLIN, 0};
    const int ready = ::poll(&wait, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buffer[64];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

bool peerIsThisUser(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 && credentials.uid == ::geteuid();
}

// The first process's side: the lock file stays locked while it lives (the kernel lets it go
// when the process dies, however it dies), and the socket carries later starts' requests.
class SocketLock final : public InstanceLock {
 public:
  SocketLock(Fd folder, Fd lockFile, Fd listener, std::string socketName, std::function<void()> onActivate)
      : folder_(std::move(folder)),
        lockFile_(std::move(lockFile)),
        listener_(std::move(listener)),
        socketName_(std::move(socketName)),
        wake_(::eventfd(0, EFD_CLOEXEC)),
        onActivate_(std::move(onActivate)) {
    thread_ = std::thread([this] { serve(); });
  }

  ~SocketLock() override {
    const uint64_t one = 1;
    if (wake_.get() >= 0) (void)!::write(wake_.get(), &one, sizeof one);
    thread_.join();
    // Still holding the lock: no newcomer can have put a socket of its own there yet.
    (void)::unlinkat(folder_.get(), socketName_.c_str(), 0);
    listener_.reset();
    lockFile_.reset();
  }

  SocketLock(const SocketLock&) = delete;
  SocketLock& operator=(const SocketLock&) = delete;

 private:
  void serve() {
    for (;;) {
      pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
      const int ready = ::poll(fds, wake_.get() >= 0 ? 2 : 1, -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0 || (fds[1].revents & POLLIN) != 0) return;
      if ((fds[0].revents & POLLIN) == 0) continue;
      Fd peer(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (peer.get() < 0) continue;
      answer(peer.get());
    }
  }

  void answer(int peer) {
    // Only this user's processes can reach the folder; the check holds even if it were opened.
    if (!peerIsThisUser(peer)) return;
    // A short wait: a client that connects and says nothing must not hold back the next one.
    if (readLine(peer, std::chrono::milliseconds(1000)) != kShowRequest) return;
    if (onActivate_) onActivate_();
    (void)writeAll(peer, kShownAnswer);
  }

  Fd folder_;
  Fd lockFile_;
  Fd listener_;
  std::string socketName_;
  Fd wake_;
  std::function<void()> onActivate_;
  std::thread thread_;
};

// Asks the holder at `address` to show its window. Returns whether it answered; fails when
// nothing of this user's listens there (the holder is starting or ending).
Result<bool> askToShow(const sockaddr_un& address, socklen_t length) {
  Fd fd(newSocket());
  if (fd.get() < 0) return fail("socket: " + reason(errno));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    return fail("connect: " + reason(errno));
  }
  if (!peerIsThisUser(fd.get())) return fail("the socket belongs to another user");
  return writeAll(fd.get(), kShowRequest) && readLine(fd.get(), kAnswerWait) == kShownAnswer;
}

// Opens `folder` (made when missing) and checks that it is private to this user.
Result<Fd> openPrivateFolder(const std::filesystem::path& folder) {
  if (Status made = createPrivateDirectory(folder); !made) return fail(made.error());
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return fail("open " + folder.string() + ": " + reason(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail("stat " + folder.string() + ": " + reason(errno));
  if (!isPrivateFolder(info)) return fail(folder.string() + " is not a folder of this user's that only it may enter");
  return fd;
}

}  // namespace

std::string singleInstanceLockPath(std::string_view modeId, std::string_view dataDir, std::string_view runtimeDir) {
  const std::string name = singleInstanceName(modeId, std::to_string(::geteuid()), dataDir);
  // The runtime folder is the user's own by definition, but the variable comes from outside:
  // one that another user owns or may enter is passed over.
  if (!runtimeDir.empty() && runtimeDir.front() == '/') {
    struct stat info {};
    const std::string runtime(runtimeDir);
    if (::lstat(runtime.c_str(), &info) == 0 && isPrivateFolder(info)) {
      return (std::filesystem::path(runtime) / "brenn-tavenly" / name).string();
    }
  }
  if (dataDir.empty()) return {};
  return (std::filesystem::path(std::string(dataDir)) / "instance" / name).string();
}

std::string singleInstanceNameForThisUser(std::string_view modeId, std::string_view dataDir) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return singleInstanceLockPath(modeId, dataDir, runtime != nullptr ? runtime : "");
}

Result<InstanceClaim> claimSingleInstance(const std::string& name, std::function<void()> onActivate) {
  const std::filesystem::path path(name);
  if (name.empty() || !path.is_absolute() || !path.has_filename()) return fail("no private folder for the lock");
  Result<Fd> folder = openPrivateFolder(path.parent_path());
  if (!folder) return fail(folder.error());
  const std::string stem = path.filename().string();
  const std::string lockName = stem + ".lock";
  const std::string socketName = stem + ".sock";
  Fd lockFile(::openat(folder->get(), lockName.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (lockFile.get() < 0) return fail("open " + lockName + ": " + reason(errno));
  sockaddr_un address{};
  const socklen_t length = socketAddress(name + ".sock", folder->get(), socketName, address);

  const auto deadline = std::chrono::steady_clock::now() + kHolderWait;
  for (;;) {
    if (::flock(lockFile.get(), LOCK_EX | LOCK_NB) == 0) {
      // First: whatever socket file is there was left by a process that died.
      (void)::unlinkat(folder->get(), socketName.c_str(), 0);
      Fd listener(newSocket());
      if (listener.get() < 0) return fail("socket: " + reason(errno));
      if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        return fail("bind: " + reason(errno));
      }
      if (::listen(listener.get(), 8) != 0) return fail("listen: " + reason(errno));
      InstanceClaim claim;
      claim.lock = std::make_unique<SocketLock>(std::move(*folder), std::move(lockFile), std::move(listener),
                                                socketName, std::move(onActivate));
      return claim;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) return fail("flock: " + reason(errno));
    Result<bool> asked = askToShow(address, length);
    if (asked) {
      InstanceClaim claim;
      claim.answered = *asked;
      return claim;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  // Held by a process of this user that does not answer (it hangs): it is still the first.
  return InstanceClaim{};
}

}  // namespace tavenly
