#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstddef>
#include <optional>
#include <thread>
#include <vector>

#include "net/worker_pool.h"

namespace tavenly {

// How big the runtime is; the defaults are the program's.
struct RuntimeOptions {
  size_t ioThreads = 2;
  size_t queryThreads = 16;  // printer lists and capabilities: short, but a scheduler may be slow
  size_t jobThreads = 128;   // print jobs' short steps (decode, submit, one look); their waits are timers
  std::chrono::milliseconds idleThreadTime{std::chrono::seconds(10)};
};

// The one network runtime of a process: an io_context run by a small fixed set of threads for
// every server and client, and two worker pools for blocking work, kept apart so that long
// print jobs never hold back a printer query (a new client's greeting). Owned once by the
// program (or a test) and handed to every component, which must be gone before it is.
class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  // Stops the I/O threads and joins them and the pools. Must not run on a runtime thread.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Returns the executor of the shared io_context; make a strand of it per connection.
  boost::asio::any_io_executor executor() { return ioc_.get_executor(); }

  // Returns the pool for printer queries and other short blocking calls.
  WorkerPool& queryPool() { return queryPool_; }

  // Returns the pool for print jobs.
  WorkerPool& jobPool() { return jobPool_; }

  // Returns whether the calling thread is one of the I/O threads.
  bool onIoThread() const;

 private:
  boost::asio::io_context ioc_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard_;
  WorkerPool queryPool_;
  WorkerPool jobPool_;
  std::vector<std::thread> threads_;
};

}  // namespace tavenly
