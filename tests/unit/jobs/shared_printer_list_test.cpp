/*
 * Runs a printer list against queries made up in the test and checks who gets which answer. In the
 * first test the query blocks until the test releases it, so a thousand asks pile up behind it and
 * the query counter shows how many were merged. The second makes the query fail and expects the
 * error text unchanged.
 */
#include "jobs/shared_printer_list.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace tavenly {
namespace {

TEST(SharedPrinterList, AsksThatArriveWhileAQueryRunsShareTheNextOne) {
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  int queries = 0;
  WorkerPool pool(4);
  SharedPrinterList list(
      [&]() -> SharedPrinterList::Answer {
        std::unique_lock lock(mutex);
        ++queries;
        changed.notify_all();
        // Waiting gives up the mutex, so the test thread can read queries and later set released.
        changed.wait(lock, [&] { return released; });
        return std::vector<PrinterInfo>{{"PDF", true}};
      },
      pool);
  std::atomic<int> answered{0};
  list.get([&](const SharedPrinterList::Answer& answer) {
    EXPECT_TRUE(answer.ok());
    ++answered;
  });
  {
    std::unique_lock lock(mutex);
    // The later asks must find the first query already running, or they could join it.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return queries == 1; }));
  }
  // A thousand asks while the first query runs: one more query serves them all.
  for (int i = 0; i < 1000; ++i) {
    list.get([&](const SharedPrinterList::Answer& answer) {
      EXPECT_EQ(answer->at(0).name, "PDF");
      ++answered;
    });
  }
  {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
  EXPECT_EQ(list.getNow()->size(), 1U);
  while (answered.load() < 1001) std::this_thread::yield();
  std::lock_guard lock(mutex);
  // At most one query each for the first ask, the thousand, and getNow.
  EXPECT_LE(queries, 3);
}

TEST(SharedPrinterList, ErrorsReachEveryAsker) {
  WorkerPool pool(2);
  SharedPrinterList list([]() -> SharedPrinterList::Answer { return fail("cups scheduler not reachable"); }, pool);
  auto answer = list.getNow();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "cups scheduler not reachable");
}

}  // namespace
}  // namespace tavenly
