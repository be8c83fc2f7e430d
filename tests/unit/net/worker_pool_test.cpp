/*
 * Drives a worker pool with tasks held back by a flag, to see it grow to its cap, shrink to no
 * threads when idle and start again. A second test checks that destruction finishes queued work.
 */
#include "net/worker_pool.h"

#include "support/wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tavenly {
namespace {

TEST(WorkerPool, GrowsToItsCapAndRetiresIdleThreads) {
  WorkerPool pool(3, std::chrono::milliseconds(50));
  std::atomic<bool> release{false};
  std::atomic<int> done{0};
  for (int i = 0; i < 5; ++i) {
    // Five blocked tasks for three threads: two must wait in the queue.
    pool.post([&] {
      while (!release) std::this_thread::yield();
      ++done;
    });
  }
  while (pool.busyCount() < 3) std::this_thread::yield();
  EXPECT_EQ(pool.threadCount(), 3U);
  release = true;
  while (done < 5) std::this_thread::yield();
  // Idle threads leave after their idle time.
  EXPECT_TRUE(testing::waitUntil([&] { return pool.threadCount() == 0; })) << pool.threadCount() << " threads";
  // And the pool still works afterwards.
  std::atomic<bool> ran{false};
  pool.post([&] { ran = true; });
  while (!ran) std::this_thread::yield();
}

TEST(WorkerPool, TheDestructorRunsWhatIsQueued) {
  // Declared outside the block because tasks still increment it while the pool is being destroyed.
  std::atomic<int> ran{0};
  {
    WorkerPool pool(1);
    for (int i = 0; i < 10; ++i) pool.post([&] { ++ran; });
  }
  EXPECT_EQ(ran.load(), 10);
}

}  // namespace
}  // namespace tavenly
