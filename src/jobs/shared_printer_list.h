#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "common/result.h"
#include "common/wait_group.h"
#include "net/worker_pool.h"
#include "printing/printer_backend.h"

namespace tavenly {

// The printer list for many askers at once: requests that arrive while a query is running are
// answered by that query instead of each opening a scheduler connection of its own (a
// thousand clients greeted together cost a handful of queries, not a thousand). Queries run on
// the given pool; answers are delivered on the pool thread that ran the query.
class SharedPrinterList {
 public:
  using Answer = Result<std::vector<PrinterInfo>>;
  using Callback = std::function<void(const Answer& printers)>;

  // `query` lists the printers (the back end's getPrintersPlatform); `pool` runs it. Both
  // must outlive this object.
  SharedPrinterList(std::function<Answer()> query, WorkerPool& pool);

  // Waits until no query of this object is running any more.
  ~SharedPrinterList();
  SharedPrinterList(const SharedPrinterList&) = delete;
  SharedPrinterList& operator=(const SharedPrinterList&) = delete;

  // Asks for the list; `done` receives it (or the query's error), once. Never blocks.
  void get(Callback done);

  // Returns the list now, sharing a query that is running; blocks the calling thread.
  Answer getNow();

 private:
  void runQuery();

  std::function<Answer()> query_;
  WorkerPool& pool_;
  std::mutex mutex_;  // guards waiting_ and running_
  std::vector<Callback> waiting_;
  bool running_ = false;
  WaitGroup work_;
};

}  // namespace tavenly
