#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <thread>

#include "forwarder/remote_forwarder.h"
#include "forwarder/task_printer.h"
#include "support/fake_printer.h"
#include "support/log_recorder.h"

namespace tavenly::testing {

// Two I/O threads like the program's runtime, joined on destruction.
class IoThreads {
 public:
  IoThreads() {
    for (auto& thread : threads_) thread = std::thread([this] { context_.run(); });
  }
  ~IoThreads() {
    work_.reset();
    context_.stop();
    for (auto& thread : threads_) thread.join();
  }
  boost::asio::any_io_executor executor() { return context_.get_executor(); }

 private:
  boost::asio::io_context context_{2};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{context_.get_executor()};
  std::thread threads_[2];
};

// Short timings so the tests run in seconds; the program keeps its own.
inline ForwarderTiming shortTiming() {
  ForwarderTiming timing;
  timing.reconnectDelay = std::chrono::milliseconds(300);
  timing.loginLimit = std::chrono::seconds(3);
  timing.dialLimit = std::chrono::seconds(3);
  timing.readLimit = std::chrono::seconds(20);
  timing.pingInterval = std::chrono::minutes(10);
  timing.reportInterval = std::chrono::minutes(10);
  timing.writeLimit = std::chrono::seconds(3);
  return timing;
}

}  // namespace tavenly::testing
