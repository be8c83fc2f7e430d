/*
 * Formats a duration by taking off whole hours, then minutes, then seconds, and writing what is
 * left as a decimal fraction: 3661500 ms becomes "1h1m1.5s". The sign is set aside first, so the
 * arithmetic works on a positive value.
 */
#include "printing/duration_text.h"

#include <fmt/format.h>

namespace tavenly {

std::string durationText(std::chrono::milliseconds duration) {
  using namespace std::chrono;
  // Zero would otherwise fall into the millisecond branch and print as "0ms".
  if (duration == milliseconds::zero()) return "0s";
  std::string sign;
  if (duration < milliseconds::zero()) {
    sign = "-";
    duration = -duration;
  }
  if (duration < seconds(1)) return fmt::format("{}{}ms", sign, duration.count());

  const auto hours = duration_cast<std::chrono::hours>(duration);
  const auto minutes = duration_cast<std::chrono::minutes>(duration - hours);
  const auto rest = duration - hours - minutes;
  std::string text = sign;
  if (hours.count() > 0) text += fmt::format("{}h", hours.count());
  // Minutes are kept after hours even when zero, as in "1h0m5s".
  if (hours.count() > 0 || minutes.count() > 0) text += fmt::format("{}m", minutes.count());
  const auto wholeSeconds = duration_cast<seconds>(rest);
  const auto millis = (rest - wholeSeconds).count();
  if (millis == 0) return text + fmt::format("{}s", wholeSeconds.count());
  // Padding keeps the place value: 50 ms gives "050", trimmed to "05".
  std::string fraction = fmt::format("{:03}", millis);
  while (fraction.back() == '0') fraction.pop_back();
  return text + fmt::format("{}.{}s", wholeSeconds.count(), fraction);
}

}  // namespace tavenly
