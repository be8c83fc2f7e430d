#pragma once

#include <chrono>
#include <string>

namespace tavenly {

// Returns a duration the way the program's messages print it: whole minutes and seconds such as
// "5m0s" or "1m30s", seconds such as "1.5s", and milliseconds such as "500ms" below a second.
std::string durationText(std::chrono::milliseconds duration);

}  // namespace tavenly
