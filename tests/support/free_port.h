#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>

namespace tavenly::testing {

// Returns a loopback TCP port that was free a moment ago (the system chose it and it was released
// at once); another program may take it before the caller binds it.
inline uint16_t freePort() {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor probe(ioc, {boost::asio::ip::tcp::v4(), 0});
  return probe.local_endpoint().port();
}

}  // namespace tavenly::testing
