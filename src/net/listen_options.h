#pragma once

#include <boost/asio/ip/tcp.hpp>

namespace tavenly {

// Lets a listener bind again right after a stop, while closed connections linger in TIME_WAIT.
// On Windows the same socket option would let another program take the port, so it is left off.
void allowQuickRebind(boost::asio::ip::tcp::acceptor& acceptor);

}  // namespace tavenly
