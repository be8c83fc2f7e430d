#pragma once

#include <chrono>
#include <ctime>
#include <functional>

namespace tavenly {

using TimePoint = std::chrono::system_clock::time_point;

// The source of "now", injected so tests can stand at any moment (such as just past midnight).
using Clock = std::function<TimePoint()>;

// Returns the system clock's current time.
inline TimePoint systemNow() { return std::chrono::system_clock::now(); }

// Returns the local calendar time of `when` in the process's time zone.
std::tm localTime(TimePoint when);

}  // namespace tavenly
