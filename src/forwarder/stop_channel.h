#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace tavenly {

// A signal that is closed once and then stays closed, like a closed channel: waits end at
// once, and work in progress can ask to be told (to cut a dial or a login short).
class StopChannel {
 public:
  // Closes the channel: wakes every waiter and runs every registered callback (outside the
  // lock, on the calling thread). Closing again does nothing.
  void close();

  // Returns whether close() has been called.
  bool closed() const;

  // Waits until the channel is closed or `limit` has passed; returns whether it is closed.
  bool waitFor(std::chrono::milliseconds limit) const;

  // Keeps a callback registered for as long as it lives.
  class Subscription {
   public:
    Subscription() = default;
    Subscription(std::shared_ptr<StopChannel> channel, uint64_t id) : channel_(std::move(channel)), id_(id) {}
    Subscription(Subscription&& other) noexcept;
    Subscription& operator=(Subscription&& other) noexcept;
    ~Subscription();

   private:
    void reset();
    std::shared_ptr<StopChannel> channel_;
    uint64_t id_ = 0;
  };

  // Registers `callback` to run when the channel closes, or runs it at once when it is
  // closed already. The returned subscription unregisters it; after the subscription's
  // destructor returns, the callback is not running and will not run.
  static Subscription onClose(const std::shared_ptr<StopChannel>& channel, std::function<void()> callback);

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  bool closed_ = false;
  bool notifying_ = false;  // close() is running callbacks
  uint64_t nextId_ = 1;
  std::map<uint64_t, std::function<void()>> callbacks_;
};

}  // namespace tavenly
