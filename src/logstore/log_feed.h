#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/event_poster.h"
#include "common/log_sink.h"

namespace tavenly {

// The live event log that windows and streams follow: several subscribers, each told every
// new message through the injected poster, and the last messages kept in memory so a new
// follower starts with the recent past instead of rereading the day's file.
class LogFeed {
 public:
  explicit LogFeed(size_t tailLines = 1000, EventPoster poster = {});

  // Adds a subscriber and returns its id; `recent`, when given, receives the tail as it stood
  // at that moment (oldest first), so nothing is missed or seen twice.
  uint64_t subscribe(LogSink subscriber, std::vector<std::string>* recent = nullptr);

  // Removes a subscriber. Messages already handed to the poster may still reach it.
  void unsubscribe(uint64_t id);

  // Returns the kept messages, oldest first.
  std::vector<std::string> tail() const;

  // Keeps `message` and hands it to every subscriber. Safe from any thread.
  void publish(const std::string& message);

 private:
  const size_t tailLines_;
  EventPoster poster_;
  mutable std::mutex mutex_;
  std::deque<std::string> tail_;
  std::map<uint64_t, std::shared_ptr<const LogSink>> subscribers_;
  uint64_t lastId_ = 0;
};

}  // namespace tavenly
