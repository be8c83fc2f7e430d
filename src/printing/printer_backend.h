#pragma once

#include <boost/json/object.hpp>
#include <cstdint>
#include <memory>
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

  // Prints one run of a PDF document on `printer`, titled `jobName` when not empty, and returns
  // once the job has completed; fails when it could not be submitted, failed or timed out.
  virtual Status printPDF(const std::string& printer, const std::string& jobName, std::string_view document,
                          const PrintOptions& options) = 0;
};

// Returns the back end this program was built with, reporting its progress to `log`.
std::unique_ptr<PrinterBackend> makePlatformPrinterBackend(LogSink log);

}  // namespace tavenly
