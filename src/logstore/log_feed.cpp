/*
 * Keeps the latest messages and hands each new one to the subscribers through the poster. publish
 * stores the message and copies the list of subscribers under the mutex, then posts with the mutex
 * released. subscribe copies the tail and registers under that same mutex, so a message is either
 * in the copy or delivered, not both.
 */
#include "logstore/log_feed.h"

#include <utility>

namespace tavenly {

LogFeed::LogFeed(size_t tailLines, EventPoster poster) : tailLines_(tailLines), poster_(std::move(poster)) {}

uint64_t LogFeed::subscribe(LogSink subscriber, std::vector<std::string>* recent) {
  std::lock_guard lock(mutex_);
  if (recent != nullptr) recent->assign(tail_.begin(), tail_.end());
  // Ids start at 1.
  const uint64_t id = ++lastId_;
  subscribers_.emplace(id, std::make_shared<const LogSink>(std::move(subscriber)));
  return id;
}

void LogFeed::unsubscribe(uint64_t id) {
  std::lock_guard lock(mutex_);
  subscribers_.erase(id);
}

std::vector<std::string> LogFeed::tail() const {
  std::lock_guard lock(mutex_);
  return {tail_.begin(), tail_.end()};
}

void LogFeed::publish(const std::string& message) {
  std::vector<std::shared_ptr<const LogSink>> receivers;
  {
    std::lock_guard lock(mutex_);
    // With a limit of 0 nothing is kept; without this test the next line would pop from an empty
    // deque.
    if (tailLines_ > 0) {
      if (tail_.size() == tailLines_) tail_.pop_front();
      tail_.push_back(message);
    }
    receivers.reserve(subscribers_.size());
    // The shared pointers keep a subscriber alive for its pending messages even if unsubscribe
    // erases it meanwhile.
    for (const auto& [id, subscriber] : subscribers_) receivers.push_back(subscriber);
  }
  // Subscribers run with no lock held: one may log, subscribe or unsubscribe.
  for (auto& receiver : receivers) {
    // The task owns copies of the pointer and the message, as the poster may run it after publish
    // has returned.
    postEvent(poster_, [receiver, message] { (*receiver)(message); });
  }
}

}  // namespace tavenly
