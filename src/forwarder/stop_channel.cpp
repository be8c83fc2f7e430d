/*
 * Implements a one-way stop signal with waiters and callbacks. close() marks the channel closed,
 * takes the registered callbacks out under the lock and runs them outside it, while notifying_
 * makes a subscription being dropped wait for them. A callback must therefore not drop a
 * subscription to the same channel, or it would wait for itself.
 */
#include "forwarder/stop_channel.h"

#include <utility>
#include <vector>

namespace tavenly {

void StopChannel::close() {
  std::map<uint64_t, std::function<void()>> callbacks;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
    notifying_ = true;
    callbacks.swap(callbacks_);
  }
  changed_.notify_all();
  for (auto& [id, callback] : callbacks) callback();
  {
    std::lock_guard lock(mu_);
    notifying_ = false;
  }
  // The second wake-up is for reset(), which waits for notifying_ to fall.
  changed_.notify_all();
}

bool StopChannel::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

bool StopChannel::waitFor(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  // The predicate absorbs spurious wake-ups and returns at once when the channel is already
  // closed.
  return changed_.wait_for(lock, limit, [this] { return closed_; });
}

StopChannel::Subscription StopChannel::onClose(const std::shared_ptr<StopChannel>& channel,
                                               std::function<void()> callback) {
  {
    std::lock_guard lock(channel->mu_);
    if (!channel->closed_) {
      const uint64_t id = channel->nextId_++;
      channel->callbacks_.emplace(id, std::move(callback));
      return Subscription(channel, id);
    }
  }
  // Runs after the lock is released, so the callback may query the channel without deadlock.
  callback();
  return {};
}

StopChannel::Subscription::Subscription(Subscription&& other) noexcept
    : channel_(std::move(other.channel_)), id_(other.id_) {
  other.id_ = 0;
}

StopChannel::Subscription& StopChannel::Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    // Drops the old registration first, which may block until its callback has finished.
    reset();
    channel_ = std::move(other.channel_);
    id_ = other.id_;
    other.id_ = 0;
  }
  return *this;
}

StopChannel::Subscription::~Subscription() { reset(); }

void StopChannel::Subscription::reset() {
  if (!channel_) return;
  std::unique_lock lock(channel_->mu_);
  channel_->callbacks_.erase(id_);
  // A close that took our callback may be running it right now; what it touches must stay
  // alive until it has returned.
  channel_->changed_.wait(lock, [this] { return !channel_->notifying_; });
  lock.unlock();
  channel_.reset();
  id_ = 0;
}

}  // namespace tavenly
