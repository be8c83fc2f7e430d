// Winsock before windows.h, which the compile definitions keep lean.
#include <winsock2.h>

#include "support/raw_client.h"

namespace tavenly::testing {

namespace {

// The header keeps the socket as a signed integer so that both platforms share one field; this
// turns it back into the Winsock type.
SOCKET sock(std::intptr_t fd) { return static_cast<SOCKET>(fd); }

}  // namespace

RawClient::RawClient(uint16_t port) {
  WSADATA data;
  // Winsock must be started before any socket call in the process. Startups are counted, so
  // several clients can exist and each one's WSACleanup takes back one start.
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return;
  const SOCKET made = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (made == INVALID_SOCKET) return;
  // Keeps programs the test starts from inheriting the socket, which would hold the connection
  // open after this client closes it.
  SetHandleInformation(reinterpret_cast<HANDLE>(made), HANDLE_FLAG_INHERIT, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(made, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::closesocket(made);
    return;
  }
  // Stored only after a successful connect, so connected() is false on each of the early returns.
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

bool RawClient::waitReadable(std::chrono::milliseconds left) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(sock(fd_), &set);
  // Splits the milliseconds into seconds and microseconds: 1500 becomes 1 and 500000.
  timeval limit{static_cast<long>(left.count() / 1000), static_cast<long>((left.count() % 1000) * 1000)};
  // Winsock ignores the first argument, which elsewhere is the highest descriptor plus one.
  return ::select(0, &set, nullptr, nullptr, &limit) > 0;
}

long RawClient::receiveSome(char* buffer, size_t size) { return ::recv(sock(fd_), buffer, static_cast<int>(size), 0); }

}  // namespace tavenly::testing
