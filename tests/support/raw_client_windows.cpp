// Winsock before windows.h, which the compile definitions keep lean.
#include <winsock2.h>

#include "support/raw_client.h"

namespace tavenly::testing {

namespace {

SOCKET sock(std::intptr_t fd) { return static_cast<SOCKET>(fd); }

// Waits until the socket has something to read (data or its end); false when `left` passed.
bool readable(std::intptr_t fd, std::chrono::milliseconds left) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(sock(fd), &set);
  timeval limit{static_cast<long>(left.count() / 1000), static_cast<long>((left.count() % 1000) * 1000)};
  return ::select(0, &set, nullptr, nullptr, &limit) > 0;
}

}  // namespace

RawClient::RawClient(uint16_t port) {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return;
  const SOCKET made = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (made == INVALID_SOCKET) return;
  SetHandleInformation(reinterpret_cast<HANDLE>(made), HANDLE_FLAG_INHERIT, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(made, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::closesocket(made);
    return;
  }
  fd_ = static_cast<std::intptr_t>(made);
}

RawClient::~RawClient() {
  if (fd_ >= 0) ::closesocket(sock(fd_));
  WSACleanup();
}

bool RawClient::send(const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const int n = ::send(sock(fd_), bytes.data() + sent, static_cast<int>(bytes.size() - sent), 0);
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
    if (left.count() <= 0 || !readable(fd_, left)) break;
    char buffer[4096];
    const int n = ::recv(sock(fd_), buffer, sizeof buffer, 0);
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
    if (left.count() <= 0 || !readable(fd_, left)) return false;
    char buffer[4096];
    if (::recv(sock(fd_), buffer, sizeof buffer, 0) <= 0) return true;
  }
}

}  // namespace tavenly::testing
