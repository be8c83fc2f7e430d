#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

namespace tavenly {

// Counts connections still in their request phase against a cap. A listener takes a slot
// before it accepts; when none is free it leaves new connections in the system's backlog and
// is told when one frees up, instead of spending descriptors on peers that may never speak.
class ConnectionSlots : public std::enable_shared_from_this<ConnectionSlots> {
 public:
  // A held slot; giving it back (or destroying it) frees it.
  class Slot {
   public:
    Slot() = default;
    explicit Slot(std::shared_ptr<ConnectionSlots> owner) : owner_(std::move(owner)) {}
    Slot(Slot&& other) noexcept = default;
    Slot& operator=(Slot&& other) noexcept {
      if (this != &other) {
        release();
        owner_ = std::move(other.owner_);
      }
      return *this;
    }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot() { release(); }

    // Frees the slot now; later calls do nothing.
    void release() {
      if (auto owner = std::move(owner_)) owner->giveBack();
    }

   private:
    std::shared_ptr<ConnectionSlots> owner_;
  };

  explicit ConnectionSlots(size_t cap) : cap_(cap == 0 ? 1 : cap) {}

  // Returns a slot when one is free. Otherwise returns an empty slot and keeps `onFree`, which
  // is called once (on the thread that frees a slot, with no lock held) when one frees up.
  // `held` tells which of the two happened.
  Slot tryTake(std::function<void()> onFree, bool& held) {
    std::lock_guard lock(mutex_);
    if (used_ < cap_) {
      ++used_;
      held = true;
      return Slot(shared_from_this());
    }
    held = false;
    waiter_ = std::move(onFree);
    return Slot();
  }

  // Returns how many slots are held now.
  size_t used() const {
    std::lock_guard lock(mutex_);
    return used_;
  }

 private:
  void giveBack() {
    std::function<void()> waiter;
    {
      std::lock_guard lock(mutex_);
      --used_;
      waiter = std::move(waiter_);
      waiter_ = nullptr;
    }
    if (waiter) waiter();
  }

  const size_t cap_;
  mutable std::mutex mutex_;
  size_t used_ = 0;
  std::function<void()> waiter_;
};

}  // namespace tavenly
