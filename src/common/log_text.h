#pragma once

#include <string>
#include <string_view>

namespace tavenly {

// Returns `text` with control characters written out: below 0x20 and 0x7F as \n, \r, \t or
// \xNN, and the C1 controls U+0080..U+009F (in UTF-8) as \u0080..\u009f. The event log passes
// every message through it, so no text (a printer name from a client, an error quoting one)
// can start a log line of its own or steer a terminal. Other bytes stay as they are.
std::string escapeForLog(std::string_view text);

}  // namespace tavenly
