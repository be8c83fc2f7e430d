#pragma once

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "forwarder/remote_forwarder.h"
#include "forwarder/task_printer.h"
#include "printing/printer_backend.h"

namespace tavenly::testing {

// A printer back end that records what it prints and can hold a print until released.
class RecordingPrinter : public PrinterBackend {
 public:
  std::vector<PrinterInfo> printers{{"Office", true}, {"Broken", false}};

  Result<std::vector<PrinterInfo>> getPrintersPlatform() override { return printers; }
  // Bytes of filler in every capability object, for reports larger than a connection buffers.
  std::atomic<size_t> capabilitiesPadding{0};

  Result<boost::json::object> getPrinterCapabilitiesPlatform(const std::string& printer) override {
    if (printer == "Broken") return fail("printer is unreachable");
    boost::json::object caps{{"colorSupported", true}, {"duplexSupported", false}};
    if (const size_t padding = capabilitiesPadding.load(); padding > 0) caps["padding"] = std::string(padding, 'x');
    return caps;
  }
  Result<std::unique_ptr<SubmittedJob>> submitPDF(const std::string& printer, const std::string&,
                                                  std::string_view document, const PrintOptions&) override {
    {
      std::lock_guard lock(mu_);
      printed_.push_back(printer + ":" + std::to_string(document.size()));
      ++started_;
    }
    changed_.notify_all();
    return std::unique_ptr<SubmittedJob>(std::make_unique<HeldJob>(*this));
  }

  // Makes every later print wait until release().
  void hold() {
    std::lock_guard lock(mu_);
    holding_ = true;
  }
  void release() {
    {
      std::lock_guard lock(mu_);
      holding_ = false;
    }
    changed_.notify_all();
  }
  bool waitForPrints(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, limit, [&] { return started_ >= count; });
  }
  std::vector<std::string> printed() {
    std::lock_guard lock(mu_);
    return printed_;
  }

 private:
  // A job "in the print system" until the printer is released.
  class HeldJob final : public SubmittedJob {
   public:
    explicit HeldJob(RecordingPrinter& printer) : printer_(printer) {}
    JobLook look() override {
      std::lock_guard lock(printer_.mu_);
      if (printer_.holding_) return {std::nullopt, std::chrono::milliseconds(5)};
      return {Status(), {}};
    }

   private:
    RecordingPrinter& printer_;
  };

  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> printed_;
  size_t started_ = 0;
  bool holding_ = false;
};

// Collects event log lines and lets a test wait for one.
class LogRecorder {
 public:
  LogSink sink() {
    return [this](const std::string& line) {
      {
        std::lock_guard lock(mu_);
        lines_.push_back(line);
      }
      changed_.notify_all();
    };
  }
  // Waits until `count` lines hold `part`; returns whether they did within `limit`.
  bool waitFor(const std::string& part, size_t count = 1, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, limit, [&] { return countLocked(part) >= count; });
  }
  size_t count(const std::string& part) {
    std::lock_guard lock(mu_);
    return countLocked(part);
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }
  std::string all() {
    std::string text;
    for (const auto& line : lines()) text += line + "\n";
    return text;
  }

 private:
  size_t countLocked(const std::string& part) const {
    size_t n = 0;
    for (const auto& line : lines_) n += line.find(part) != std::string::npos;
    return n;
  }
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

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
