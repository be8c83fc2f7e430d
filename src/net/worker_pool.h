#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace tavenly {

// Runs blocking work (printer queries, printing that follows a job for minutes) off the I/O
// threads. It grows a thread whenever work arrives and every thread is busy, up to a cap;
// past the cap tasks wait their turn. A thread idle for `idleTime` retires, so a burst leaves
// no crowd of sleeping threads behind. The destructor runs what is queued and joins every
// thread: tasks that may block for long must watch a stop token their owner requests first.
class WorkerPool {
 public:
  explicit WorkerPool(size_t maxThreads, std::chrono::milliseconds idleTime = std::chrono::seconds(10));
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `task`; it runs on a pool thread. Never fails.
  void post(std::function<void()> task);

  // Returns how many threads the pool has now (busy or idle, retired ones not counted).
  size_t threadCount() const;

  // Returns how many tasks are running now.
  size_t busyCount() const;

 private:
  void workLoop(uint64_t id);
  void joinRetired();

  const size_t maxThreads_;
  const std::chrono::milliseconds idleTime_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::unordered_map<uint64_t, std::thread> threads_;
  std::vector<std::thread> retired_;  // ended on their own; joined by the next post or the destructor
  uint64_t nextId_ = 0;
  size_t idle_ = 0;      // threads waiting for work
  size_t starting_ = 0;  // threads made but not yet waiting
  bool stopping_ = false;
};

}  // namespace tavenly
