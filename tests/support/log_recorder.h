#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "common/log_sink.h"
#include "support/wait.h"

namespace tavenly::testing {

// Collects the lines that the code under test logs and lets a test wait for one.
class LogRecorder {
 public:
  // Returns a sink that records every line; the recorder must outlive its users.
  LogSink sink() {
    return [this](const std::string& line) {
      {
        std::lock_guard lock(mu_);
        lines_.push_back(line);
      }
      changed_.notify_all();
    };
  }
  // Returns whether `count` lines held `part` within `limit`.
  bool waitFor(const std::string& part, size_t count = 1, std::chrono::milliseconds limit = kWaitLimit) {
    std::unique_lock lock(mu_);
    return waitUntil(
        lock, changed_, [&] { return countLocked(part) >= count; }, limit);
  }
  // Returns the number of lines that hold `part`.
  size_t count(const std::string& part) {
    std::lock_guard lock(mu_);
    return countLocked(part);
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }
  // Returns every line, each ended by a line break: for failure messages.
  std::string all() {
    std::string text;
    for (const auto& line : lines()) text += line + "\n";
    return text;
  }

 private:
  size_t countLocked(const std::string& part) const {
    size_t n = 0;
    for (const auto& line : lines_) n += line.find(part) != std::string::npos;
    return n;
  }
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

}  // namespace tavenly::testing
