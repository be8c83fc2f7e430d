#pragma once

#include <boost/json/value.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/log_sink.h"
#include "common/result.h"
#include "jobs/print_request.h"
#include "printing/printer_backend.h"

namespace tavenly {

// The answer to one print job, for every caller: the endpoint sends it as "status"
// ("success"/"error") and "message"; the forwarder reports it as "success"/"failed".
struct JobAnswer {
  bool success = false;
  std::string message;  // always set: what the client is told
};

// Waits between the runs of a request printed one copy at a time. Returns false when `stop`
// cut the pause short. Tests pass one that records.
using PauseFunction = std::function<bool(std::chrono::milliseconds pause, std::stop_token stop)>;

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

// Returns where the Base64 text of `content` starts: after the first comma when the content
// starts with "data:" (lower case) and has one, else 0. Never fails.
size_t dataUrlPayloadOffset(std::string_view content);

// The print-job service shared by the WebSocket endpoint and the cloud forwarder: a message is
// decoded in the caller's number mode, then printed, and the one answer type tells the result.
//
//   PrintJobService jobs(printer, log);
//   auto request = jobs.decode(std::move(message), NumberMode::IntegerLiteral);
//   if (!request) { log("Invalid print task: " + request.error()); return; }   // forwarder
//   JobAnswer answer = jobs.print(std::move(*request), stopToken);
//
// The endpoint calls answerEndpointMessage(), which does both with the endpoint's rules.
// Keeps no state between jobs: one service serves many threads at once. Printing blocks the
// calling thread (a worker) until the last run has ended or the stop token is requested.
class PrintJobService {
 public:
  // `printer` must outlive the service. An empty `pause` sleeps the calling thread (cut short
  // by a stop); an empty `log` drops the progress lines.
  PrintJobService(PrinterBackend& printer, LogSink log, PauseFunction pause = {});

  // Returns the request of `message` (taken over: its Base64 text moves into the request, no
  // copy) decoded with the rules of `numbers`; fails with a text naming the first member of
  // the wrong type ("cannot decode job.copies: ..."), for the caller's own log line.
  Result<PrintRequest> decode(boost::json::value message, NumberMode numbers) const;

  // Prints `request`: unwraps and decodes its Base64 PDF in place, fills in the paper from the
  // document when the request names none, refuses more copies than the printer allows, and
  // prints the runs of planRuns, stopping at the first failure. The document is released as
  // soon as the last run is handed to the print system, before that job is followed. A stop
  // ends the pause or the following at once; jobs already submitted stay with the print system
  // and no further run starts. Answers, with their log lines:
  //   "Printed successfully"; "Invalid Base64 content"; "Content must be a PDF file";
  //   "Too many copies: N asked, the printer allows at most M";
  //   "Printed N/M copies. Error: <the run's error, or stopped>".
  JobAnswer print(PrintRequest request, std::stop_token stop = {}) const;

  // The endpoint's path for a message that is no printer query: decodes it as the endpoint
  // reads numbers (whole values), logging "Invalid print request: %v" and answering
  // "Invalid request format" when that fails, then prints it.
  JobAnswer answerEndpointMessage(boost::json::value message, std::stop_token stop = {}) const;

 private:
  PrinterBackend& printer_;
  LogSink log_;
  PauseFunction pause_;
};

}  // namespace tavenly
