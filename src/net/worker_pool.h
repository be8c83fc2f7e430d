#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tavenly {

// Runs blocking work (printer queries, printing that follows a job for minutes) off the I/O
// threads. It grows a thread whenever work arrives and every thread is busy, up to a cap, so
// one long print never delays another client's query; idle threads wait for the next task.
// The destructor finishes queued work and joins every thread.
class WorkerPool {
 public:
  explicit WorkerPool(size_t maxThreads = 256);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `task`; it runs on a pool thread. Never fails; past the cap tasks wait their turn.
  void post(std::function<void()> task);

  // Returns how many threads the pool has started so far.
  size_t threadCount() const;

 private:
  void workLoop();

  const size_t maxThreads_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;      // threads waiting for work
  size_t starting_ = 0;  // threads made but not yet waiting
  bool stopping_ = false;
};

}  // namespace tavenly
