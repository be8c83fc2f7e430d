#include "net/worker_pool.h"

#include <utility>

namespace tavenly {

WorkerPool::WorkerPool(size_t maxThreads, std::chrono::milliseconds idleTime)
    : maxThreads_(maxThreads == 0 ? 1 : maxThreads), idleTime_(idleTime) {}

WorkerPool::~WorkerPool() {
  std::unordered_map<uint64_t, std::thread> live;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  {
    std::lock_guard lock(mutex_);
    live.swap(threads_);
  }
  for (auto& [id, thread] : live) thread.join();
  joinRetired();
}

void WorkerPool::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    // Every idle thread may already be claimed by earlier queued tasks.
    if (idle_ + starting_ < queue_.size() && threads_.size() < maxThreads_) {
      ++starting_;
      const uint64_t id = nextId_++;
      threads_.emplace(id, std::thread([this, id] { workLoop(id); }));
    } else {
      wake_.notify_one();
    }
  }
  joinRetired();
}

size_t WorkerPool::threadCount() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

size_t WorkerPool::busyCount() const {
  std::lock_guard lock(mutex_);
  return threads_.size() - idle_ - starting_;
}

void WorkerPool::joinRetired() {
  std::vector<std::thread> done;
  {
    std::lock_guard lock(mutex_);
    done.swap(retired_);
  }
  for (auto& thread : done) thread.join();
}

void WorkerPool::workLoop(uint64_t id) {
  std::unique_lock lock(mutex_);
  --starting_;
  for (;;) {
    ++idle_;
    const bool woken = wake_.wait_for(lock, idleTime_, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (!woken) {
      // Idle too long: hand this thread's handle to whoever joins next. The destructor may have
      // taken the handle already, in which case it joins this thread itself.
      if (auto self = threads_.find(id); self != threads_.end()) {
        retired_.push_back(std::move(self->second));
        threads_.erase(self);
      }
      return;
    }
    if (queue_.empty()) return;  // stopping and nothing left
    std::function<void()> task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    task();
    task = nullptr;  // whatever the task captured goes before the next wait
    lock.lock();
  }
}

}  // namespace tavenly
