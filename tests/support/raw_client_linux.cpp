#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/raw_client.h"

namespace tavenly::testing {

namespace {
int sock(std::intptr_t fd) { return static_cast<int>(fd); }
}  // namespace

RawClient::RawClient(uint16_t port) {
  // One descriptor per client and nothing else: tests count on that when they run the server out
  // of descriptors.
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(sock(fd_), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(sock(fd_));
    fd_ = -1;
  }
}

RawClient::~RawClient() {
  if (fd_ >= 0) ::close(sock(fd_));
}

bool RawClient::send(const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(sock(fd_), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

std::string RawClient::readUntil(const std::string& text, std::chrono::milliseconds limit) {
  return readUntilEither(text, text, limit);
}

std::string RawClient::readUntilEither(const std::string& first, const std::string& second,
                                       std::chrono::milliseconds limit) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (got.find(first) == std::string::npos && got.find(second) == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd poller{sock(fd_), POLLIN, 0};
    if (::poll(&poller, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[4096];
    const ssize_t n = ::recv(sock(fd_), buffer, sizeof buffer, 0);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

bool RawClient::closedWithin(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd poller{sock(fd_), POLLIN, 0};
    if (::poll(&poller, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[4096];
    if (::recv(sock(fd_), buffer, sizeof buffer, 0) <= 0) return true;
  }
}

}  // namespace tavenly::testing
