#pragma once

#include <cstddef>
#include <mutex>

namespace tavenly {

// Bounds the bytes of all messages being received at once on a server, so that a few clients
// sending maximal messages side by side cannot take gigabytes between them. Small messages
// never ask; a message asks for room as it grows past a threshold and is refused when the
// budget is spent.
class ReceiveBudget {
 public:
  explicit ReceiveBudget(size_t bytes) : total_(bytes) {}

  // Takes `bytes` of the budget. Returns false (taking nothing) when not that much is left.
  bool take(size_t bytes) {
    std::lock_guard lock(mutex_);
    if (bytes > total_ - used_) return false;
    used_ += bytes;
    return true;
  }

  // Gives back `bytes` taken before.
  void giveBack(size_t bytes) {
    std::lock_guard lock(mutex_);
    used_ -= bytes <= used_ ? bytes : used_;
  }

  // Returns how many bytes are taken now.
  size_t used() const {
    std::lock_guard lock(mutex_);
    return used_;
  }

 private:
  const size_t total_;
  mutable std::mutex mutex_;
  size_t used_ = 0;
};

}  // namespace tavenly
