#pragma once

#include <boost/json/object.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/log_sink.h"
#include "common/result.h"
#include "common/stoppable_sleep.h"

namespace tavenly {

// One installed printer as the endpoint lists it ("name", "isDefault").
struct PrinterInfo {
  std::string name;
  bool isDefault = false;
};

// One printer's state as the print system tells it: "idle", "printing" or "stopped", the
// system's own reason text (empty when it gives none) and whether it takes new jobs.
struct PrinterState {
  std::string name;
  std::string state;
  std::string reason;
  bool acceptingJobs = true;
};

// The options of one printing run, texts already trimmed by the request processing.
struct PrintOptions {
  std::string pageRange;
  std::string pageSet;
  std::string sidesMode;
  std::string colorMode;
  std::string paper;
  std::string scale;
  std::string orientation;
  std::string trayBin;
  int64_t copies = 1;
};

// What one look at a submitted job found: its verdict once the job has ended (completed,
// failed or timed out), otherwise how long to wait before looking again.
struct JobLook {
  std::optional<Status> verdict;
  std::chrono::milliseconds nextLook{0};
};

// A job handed to the print system, to be followed until it ends. The follower owns the time
// between looks: a look is one short query, so no thread has to sleep while a job prints.
class SubmittedJob {
 public:
  virtual ~SubmittedJob() = default;

  // Looks at the job once and returns the verdict or the wait before the next look. The time
  // limits count from the job's submission. Blocks the calling thread for one query of the print
  // system only. A job given up on (failed or timed out) is withdrawn from the print system.
  virtual JobLook look() = 0;

  // Follows the job on the calling thread until its verdict, or until `stop` is requested: then
  // returns at once with "stopped while following the job" (kind stopped) and leaves the job to
  // the print system. For tools and tests; the print-job service follows jobs on timers.
  Status follow(const std::stop_token& stop) {
    for (;;) {
      if (stop.stop_requested()) return fail("stopped while following the job", ErrorKind::stopped);
      JobLook seen = look();
      if (seen.verdict) return std::move(*seen.verdict);
      if (!sleepUnlessStopped(seen.nextLook, stop)) {
        return fail("stopped while following the job", ErrorKind::stopped);
      }
    }
  }
};

// The printing back end of the platform: printer discovery, capabilities and printing.
// Implementations are safe to call from several threads at once.
class PrinterBackend {
 public:
  virtual ~PrinterBackend() = default;

  // Returns the installed printers in the system's order with the default one flagged, or a
  // short lower-case error naming the cause.
  virtual Result<std::vector<PrinterInfo>> getPrintersPlatform() = 0;

  // Returns one printer's capabilities as a JSON object, or an error for an unknown printer or
  // an unreachable print system.
  virtual Result<boost::json::object> getPrinterCapabilitiesPlatform(const std::string& printer) = 0;

  // Returns the state of every installed printer, in the system's order, or a short lower-case
  // error naming the cause. A back end that cannot tell fails with "printer states are not available".
  virtual Result<std::vector<PrinterState>> getPrinterStates() { return fail("printer states are not available"); }

  // Returns the most copies one job may ask for on `printer`, or nothing when the printer
  // states no limit or cannot be asked (the print itself then reports what is wrong).
  virtual std::optional<int64_t> maxCopies(const std::string& printer) {
    (void)printer;
    return std::nullopt;
  }

  // Hands one run of a PDF document to the print system for `printer`, titled `jobName` when
  // not empty, and returns the job to follow. The document is not used after this returns.
  // Fails when the job could not be submitted.
  virtual Result<std::unique_ptr<SubmittedJob>> submitPDF(const std::string& printer, const std::string& jobName,
                                                          std::string_view document, const PrintOptions& options) = 0;

  // Submits one run and follows it: see submitPDF and SubmittedJob::follow.
  Status printPDF(const std::string& printer, const std::string& jobName, std::string_view document,
                  const PrintOptions& options, std::stop_token stop = {}) {
    Result<std::unique_ptr<SubmittedJob>> job = submitPDF(printer, jobName, document, options);
    if (!job) return fail(job.error(), job.errorKind());
    return (*job)->follow(std::move(stop));
  }
};

// Returns the back end this program was built with, reporting its progress to `log`.
std::unique_ptr<PrinterBackend> makePlatformPrinterBackend(LogSink log);

}  // namespace tavenly
