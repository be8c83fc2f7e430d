#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "printing/printer_backend.h"
#include "support/wait.h"

namespace tavenly::testing {

// A printer back end for tests: fixed answers to the queries, every run recorded, a chosen run
// or printer failing, and jobs that can be held "in the print system" until released or stopped.
class FakePrinter final : public PrinterBackend {
 public:
  struct Run {
    std::string printer;
    std::string jobName;
    std::string document;
    PrintOptions options;
  };

  // Answers; change them before the code under test asks.
  Result<std::vector<PrinterInfo>> printers = std::vector<PrinterInfo>{{"Office", false}, {"PDF", true}};
  Result<boost::json::object> caps = boost::json::object{};
  // Printers whose capabilities cannot be read, with the error they give.
  std::map<std::string, std::string> unreachable;
  // Bytes of filler in every capability object, for answers larger than a connection buffers;
  // may change while the code under test asks.
  std::atomic<size_t> capabilitiesPadding{0};
  std::optional<int64_t> copiesLimit;
  int failOnRun = 0;  // the run (1 = first) whose job fails with `failure`
  std::string failure = "print job failed: aborted";

  Result<std::vector<PrinterInfo>> getPrintersPlatform() override {
    std::lock_guard lock(mutex_);
    ++printerQueries_;
    return printers;
  }

  Result<boost::json::object> getPrinterCapabilitiesPlatform(const std::string& printer) override {
    std::lock_guard lock(mutex_);
    askedFor_ = printer;
    if (auto found = unreachable.find(printer); found != unreachable.end()) return fail(found->second);
    const size_t padding = capabilitiesPadding.load();
    if (padding == 0 || !caps.ok()) return caps;
    boost::json::object padded = *caps;
    padded["padding"] = std::string(padding, 'x');
    return padded;
  }

  std::optional<int64_t> maxCopies(const std::string&) override { return copiesLimit; }

  Result<std::unique_ptr<SubmittedJob>> submitPDF(const std::string& printer, const std::string& jobName,
                                                  std::string_view document, const PrintOptions& options) override {
    std::lock_guard lock(mutex_);
    runs_.push_back({printer, jobName, std::string(document), options});
    changed_.notify_all();
    const bool fails = static_cast<int>(runs_.size()) == failOnRun;
    return std::unique_ptr<SubmittedJob>(std::make_unique<Job>(*this, fails ? failure : std::string()));
  }

  // While held, every job stays "printing" until hold(false) or its stop.
  void hold(bool held) {
    std::lock_guard lock(mutex_);
    held_ = held;
    changed_.notify_all();
  }

  // Returns whether `count` runs were submitted in time.
  bool waitForRuns(size_t count) {
    std::unique_lock lock(mutex_);
    return waitUntil(lock, changed_, [&] { return runs_.size() >= count; });
  }

  // Returns whether `count` jobs were being followed in time.
  bool waitForFollowed(size_t count) {
    std::unique_lock lock(mutex_);
    return waitUntil(lock, changed_, [&] { return following_ >= count; });
  }

  // Returns whether no job was being followed any more in time.
  bool waitForNoneFollowed() {
    std::unique_lock lock(mutex_);
    return waitUntil(lock, changed_, [&] { return following_ == 0; });
  }

  std::vector<Run> runs() const {
    std::lock_guard lock(mutex_);
    return runs_;
  }
  int printerQueries() const {
    std::lock_guard lock(mutex_);
    return printerQueries_;
  }
  std::string askedFor() const {
    std::lock_guard lock(mutex_);
    return askedFor_;
  }
  size_t following() const {
    std::lock_guard lock(mutex_);
    return following_;
  }

 private:
  // Counted as followed from its submission until its verdict or its end; while the printer
  // holds jobs it asks to be looked at again shortly.
  class Job final : public SubmittedJob {
   public:
    Job(FakePrinter& owner, std::string failure) : owner_(owner), failure_(std::move(failure)) { ++owner_.following_; }
    ~Job() override { stopFollowing(); }

    JobLook look() override {
      std::lock_guard lock(owner_.mutex_);
      if (owner_.held_) return {std::nullopt, std::chrono::milliseconds(5)};
      stopFollowingLocked();
      if (!failure_.empty()) return {Status(fail(failure_)), {}};
      return {Status(), {}};
    }

   private:
    void stopFollowing() {
      std::lock_guard lock(owner_.mutex_);
      stopFollowingLocked();
    }
    void stopFollowingLocked() {
      if (!followed_) return;
      followed_ = false;
      --owner_.following_;
      owner_.changed_.notify_all();
    }

    FakePrinter& owner_;
    std::string failure_;
    bool followed_ = true;
  };

  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  std::vector<Run> runs_;
  std::string askedFor_;
  int printerQueries_ = 0;
  size_t following_ = 0;
  bool held_ = false;
};

}  // namespace tavenly::testing
