/*
 * Turns a WebSocket close into text: the code, a name for it where the table has one, and the
 * peer's escaped reason when it is not empty.
 */
#include "net/close_reason.h"

#include "common/log_text.h"

#include <fmt/format.h>

namespace tavenly {
namespace {

// Each name brings its own leading space and parentheses, so an unlisted code can give an empty
// string without a special case in the caller: 1001 reads "close 1001 (going away)", 4000 just
// "close 4000".
const char* closeCodeName(unsigned code) {
  switch (code) {
    case 1000:
      return " (normal)";
    case 1001:
      return " (going away)";
    case 1002:
      return " (protocol error)";
    case 1003:
      return " (unsupported data)";
    case 1005:
      return " (no status)";
    case 1006:
      return " (abnormal closure)";
    case 1007:
      return " (invalid payload data)";
    case 1008:
      return " (policy violation)";
    case 1009:
      return " (message too big)";
    case 1010:
      return " (mandatory extension missing)";
    case 1011:
      return " (internal server error)";
    case 1015:
      return " (TLS handshake error)";
    default:
      return "";
  }
}

}  // namespace

std::string describeClose(const boost::beast::websocket::close_reason& reason) {
  // A close frame without a code means "no status received".
  const unsigned code = reason.code == boost::beast::websocket::close_code::none ? 1005u : reason.code;
  std::string text = fmt::format("websocket: close {}{}", code, closeCodeName(code));
  // The reason text is the peer's own words.
  if (!reason.reason.empty()) text += ": " + escapeForLog(std::string_view(reason.reason.data(), reason.reason.size()));
  return text;
}

}  // namespace tavenly
