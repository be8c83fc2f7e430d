#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <string>
#include <thread>

#include "platform/single_instance.h"

namespace tavenly {
namespace {

constexpr std::string_view kShowRequest = "show\n";
constexpr std::string_view kShownAnswer = "shown\n";
constexpr int kAnswerWaitMs = 2000;

std::string reason(int error) { return std::strerror(error); }

// An address in the abstract namespace: no file to leave behind when a process dies, and the
// name is freed by the kernel with the last socket.
socklen_t abstractAddress(const std::string& name, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  const size_t length = std::min(name.size(), sizeof address.sun_path - 1);
  std::memcpy(address.sun_path + 1, name.data(), length);
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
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

// Reads until a line feed, the peer's close or `timeoutMs`; returns what came.
std::string readLine(int fd, int timeoutMs) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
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

class SocketLock final : public InstanceLock {
 public:
  SocketLock(int listenFd, std::function<void()> onActivate)
      : listenFd_(listenFd), wakeFd_(::eventfd(0, EFD_CLOEXEC)), onActivate_(std::move(onActivate)) {
    thread_ = std::thread([this] { serve(); });
  }

  ~SocketLock() override {
    const uint64_t one = 1;
    if (wakeFd_ >= 0) (void)!::write(wakeFd_, &one, sizeof one);
    thread_.join();
    ::close(listenFd_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
  }

  SocketLock(const SocketLock&) = delete;
  SocketLock& operator=(const SocketLock&) = delete;

 private:
  void serve() {
    for (;;) {
      pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
      const int ready = ::poll(fds, wakeFd_ >= 0 ? 2 : 1, -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0 || (fds[1].revents & POLLIN) != 0) return;
      if ((fds[0].revents & POLLIN) == 0) continue;
      const int peer = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (peer < 0) continue;
      answer(peer);
      ::close(peer);
    }
  }

  void answer(int peer) {
    // Abstract names are visible to every user of the machine: only the owner's own processes
    // may bring its window forward.
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || credentials.uid != ::getuid()) {
      return;
    }
    // A short wait: a client that connects and says nothing must not hold back the next one.
    if (readLine(peer, 1000) != kShowRequest) return;
    if (onActivate_) onActivate_();
    (void)writeAll(peer, kShownAnswer);
  }

  int listenFd_;
  int wakeFd_;
  std::function<void()> onActivate_;
  std::thread thread_;
};

// Asks the holder of `address` to show its window. Returns whether it answered; fails when
// nothing listens there (the holder has just gone).
Result<bool> askToShow(const sockaddr_un& address, socklen_t length) {
  const int fd = newSocket();
  if (fd < 0) return fail("socket: " + reason(errno));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    const int error = errno;
    ::close(fd);
    return fail("connect: " + reason(error));
  }
  const bool answered = writeAll(fd, kShowRequest) && readLine(fd, kAnswerWaitMs) == kShownAnswer;
  ::close(fd);
  return answered;
}

}  // namespace

std::string singleInstanceNameForThisUser(std::string_view modeId, std::string_view dataDir) {
  return singleInstanceName(modeId, std::to_string(::getuid()), dataDir);
}

Result<InstanceClaim> claimSingleInstance(const std::string& name, std::function<void()> onActivate) {
  sockaddr_un address{};
  const socklen_t length = abstractAddress(name, address);
  std::string lastError = "no attempt";
  // A holder that ends between our failed bind and our connect frees the name: try again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int fd = newSocket();
    if (fd < 0) return fail("socket: " + reason(errno));
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
      if (::listen(fd, 8) != 0) {
        const int error = errno;
        ::close(fd);
        return fail("listen: " + reason(error));
      }
      InstanceClaim claim;
      claim.lock = std::make_unique<SocketLock>(fd, std::move(onActivate));
      return claim;
    }
    const int bindError = errno;
    ::close(fd);
    if (bindError != EADDRINUSE) return fail("bind: " + reason(bindError));
    Result<bool> asked = askToShow(address, length);
    if (asked) {
      InstanceClaim claim;
      claim.answered = *asked;
      return claim;
    }
    lastError = asked.error();
  }
  return fail(lastError);
}

}  // namespace tavenly
