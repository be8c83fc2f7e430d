/*
 * Sets descriptor options on listening and accepted sockets through system calls, and drops every
 * failure, so the caller gets no sign of one.
 */
#include <fcntl.h>

#include "net/listen_options.h"

namespace tavenly {
namespace {

// Reads the flags first so that setting one bit keeps the others.
void setCloseOnExec(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) (void)::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

}  // namespace

void allowQuickRebind(boost::asio::ip::tcp::acceptor& acceptor) {
  boost::system::error_code ignored;
  acceptor.set_option(boost::asio::socket_base::reuse_address(true), ignored);
}

void keepFromChildren(boost::asio::ip::tcp::acceptor& acceptor) {
  if (acceptor.is_open()) setCloseOnExec(acceptor.native_handle());
}

void keepFromChildren(boost::asio::ip::tcp::socket& socket) {
  if (socket.is_open()) setCloseOnExec(socket.native_handle());
}

}  // namespace tavenly
