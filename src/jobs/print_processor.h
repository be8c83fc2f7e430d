#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/log_sink.h"
#include "common/result.h"
#include "jobs/print_request.h"
#include "printing/printer_backend.h"

namespace tavenly {

// Waits between the runs of a request printed one copy at a time; tests pass one that records.
using PauseFunction = std::function<void(std::chrono::milliseconds)>;

// What became of one print request.
struct PrintOutcome {
  std::string message;  // always set: what the client is told
  Status error;         // failed when the request failed; its text is shown to nobody
};

// Returns the endpoint's answer: status "success" when `outcome` has no error, else "error",
// with the outcome's message.
Response endpointResponse(const PrintOutcome& outcome);

// How the copies of one request are printed.
struct RunPlan {
  int64_t runs = 1;
  int64_t copiesPerRun = 1;
  std::chrono::milliseconds pauseBeforeLaterRuns{0};
};

// Returns the plan for `copies` (0 or less means one) and `intervalMs`: one run of all copies
// when the interval is 0 or less, else one run per copy with the interval before each but the
// first. Never fails.
RunPlan planRuns(int64_t copies, int64_t intervalMs);

// Returns what follows the first comma when `content` starts with "data:" (lower case), else
// `content` whole. Never fails.
std::string_view unwrapDataUrl(std::string_view content);

// Turns print requests into printing runs on a printer back end. Keeps no state between
// requests, so one processor serves requests from several threads at once.
class PrintRequestProcessor {
 public:
  // `printer` and whatever `log` and `pause` refer to must outlive the processor. An empty
  // `pause` sleeps the calling thread.
  PrintRequestProcessor(PrinterBackend& printer, LogSink log, PauseFunction pause = {});

  // Unwraps and decodes the Base64 PDF, fills in the paper from the document when the request
  // names none, and prints it as planned by planRuns, stopping at the first failed run. Blocks
  // until the last run has ended. Returns the message for the client with no error when every
  // copy printed; otherwise the message ("Invalid Base64 content", "Content must be a PDF file"
  // or "Printed N/M copies. Error: ...") with the error "invalid base64 content",
  // "invalid pdf" or "print failed".
  PrintOutcome processPrintRequest(const PrintRequest& request) const;

 private:
  PrinterBackend& printer_;
  LogSink log_;
  PauseFunction pause_;
};

}  // namespace tavenly
