#pragma once

#include <string>
#include <string_view>

namespace tavenly {

// Returns `text` with control characters (below 0x20, and 0x7F) written as \n, \r, \t or \xNN,
// for texts from clients that go into log lines: a name with a line feed could otherwise
// forge a second log line.
std::string escapeForLog(std::string_view text);

}  // namespace tavenly
