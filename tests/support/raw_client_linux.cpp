/*
 * Implements the socket half of the raw client with POSIX calls. The constructor connects to the
 * loopback address or leaves fd_ at -1, which connected() reports and the destructor checks before
 * closing. The shared read loops call waitReadable before receiveSome, so the blocking recv has
 * something to return.
 */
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
    // Marks the client as unconnected and keeps the destructor from closing the descriptor a
    // second time.
    fd_ = -1;
  }
}

RawClient::~RawClient() {
  if (fd_ >= 0) ::close(sock(fd_));
}

bool RawClient::send(const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // May take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a closed peer
    // into an error instead of a SIGPIPE that would end the test binary.
    const ssize_t n = ::send(sock(fd_), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

bool RawClient::waitReadable(std::chrono::milliseconds left) {
  pollfd poller{sock(fd_), POLLIN, 0};
  return ::poll(&poller, 1, static_cast<int>(left.count())) > 0;
}

long RawClient::receiveSome(char* buffer, size_t size) { return ::recv(sock(fd_), buffer, size, 0); }

}  // namespace tavenly::testing
