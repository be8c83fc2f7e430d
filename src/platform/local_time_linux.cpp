/*
 * Converts a time point to local calendar fields in a struct of its own, not localtime's shared
 * one.
 */
#include "platform/local_time.h"

namespace tavenly {

std::tm localTime(TimePoint when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&seconds, &local);
  return local;
}

}  // namespace tavenly
