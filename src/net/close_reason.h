#pragma once

#include <boost/beast/websocket/rfc6455.hpp>
#include <string>

namespace tavenly {

// Returns the text that names a WebSocket close, such as "websocket: close 1000 (normal)",
// followed by ": reason" when the peer gave one. A close without a code is 1005 (no status).
std::string describeClose(const boost::beast::websocket::close_reason& reason);

}  // namespace tavenly
