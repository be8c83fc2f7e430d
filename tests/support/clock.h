#pragma once

#include <atomic>
#include <chrono>
#include <ctime>
#include <string>

#include "platform/local_time.h"

namespace tavenly::testing {

// Returns the time point of a local calendar time (in the process's time zone).
inline TimePoint localTimePoint(int year, int month, int day, int hour, int minute, int second) {
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

// Returns the name the program gives today's log file ("YYYYMMDD.txt", local date), worked out
// apart from the program's own code.
inline std::string todaysLogFileName() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  char name[16];
  std::strftime(name, sizeof name, "%Y%m%d.txt", &local);
  return name;
}

// A clock that stands still until moved; shared by the code under test and the test.
class ManualClock {
 public:
  explicit ManualClock(TimePoint start) : now_(start.time_since_epoch().count()) {}
  void set(TimePoint when) { now_ = when.time_since_epoch().count(); }
  Clock clock() {
    return [this] { return TimePoint(TimePoint::duration(now_.load())); };
  }

 private:
  std::atomic<TimePoint::rep> now_;
};

}  // namespace tavenly::testing
