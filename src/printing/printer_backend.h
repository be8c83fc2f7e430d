#pragma once

#include <boost/json/object.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/log_sink.h"
#include "common/result.h"

namespace tavenly {

// One installed printer as the endpoint lists it ("name", "isDefault").
struct PrinterInfo {
  std::string name;
  bool isDefault = false;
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

// A job handed to the print system, to be followed until it ends.
class SubmittedJob {
 public:
  virtual ~SubmittedJob() = default;

  // Follows the job until it completed (success) or failed, timed out or `stop` was requested.
  // A stop returns at once with an error of kind stopped and leaves the job to the print
  // system. Blocks the calling thread.
  virtual Status follow(std::stop_token stop) = 0;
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
