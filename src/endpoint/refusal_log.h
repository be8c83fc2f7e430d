#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace tavenly {

// Decides which refusals of a site make a log line: the first of each site, then at most one
// per site and minute, which says how many were refused in between. Sites are held in a table
// of at most `capacity` entries, so a flood of invented origins costs a bounded amount of
// memory: once it is full of sites seen within the minute, further new sites share one line
// per minute. Safe from any thread.
class RefusalLog {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  static constexpr std::chrono::seconds kInterval{60};

  explicit RefusalLog(size_t capacity = 256, Clock clock = std::chrono::steady_clock::now);

  // Notes one refusal of `site` from `peer`; returns the line to log, or nothing when this
  // site (or, with a full table, some new site) was logged within the last minute.
  std::optional<std::string> note(const std::string& site, const std::string& peer);

  // Returns how many sites the table holds.
  size_t size() const;

 private:
  struct Entry {
    std::chrono::steady_clock::time_point logged;
    size_t unlogged = 0;
  };

  size_t capacity_;
  Clock clock_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, Entry> sites_;
  Entry overflow_{};
  bool overflowLogged_ = false;
};

}  // namespace tavenly
