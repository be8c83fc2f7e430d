#pragma once

#include <boost/asio/ip/tcp.hpp>

namespace tavenly {

// Lets a listener bind again right after a stop, while closed connections linger in TIME_WAIT.
// On Windows the same socket option would let another program take the port, so it is left off
// there and the port is claimed exclusively instead.
void allowQuickRebind(boost::asio::ip::tcp::acceptor& acceptor);

// Keeps the socket out of every child process. Asio opens and accepts sockets inheritable; a
// window process that inherited the listening socket would hold the port after a stop, or
// after this process was killed.
void keepFromChildren(boost::asio::ip::tcp::acceptor& acceptor);
void keepFromChildren(boost::asio::ip::tcp::socket& socket);

}  // namespace tavenly
