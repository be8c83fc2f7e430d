/*
 * Converts a time point to local calendar fields.
 */
#include "platform/local_time.h"

namespace tavenly {

std::tm localTime(TimePoint when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  // The result comes first here, the reverse of localtime_r.
  localtime_s(&local, &seconds);
  return local;
}

}  // namespace tavenly
