#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/json/value.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/log_sink.h"
#include "common/result.h"
#include "jobs/print_request.h"
#include "jobs/recent_jobs.h"
#include "net/worker_pool.h"
#include "printing/printer_backend.h"

namespace tavenly {

// The answer to one print job, for every caller: the endpoint sends it as "status"
// ("success"/"error") and "message"; the forwarder reports it as "success"/"failed".
struct JobAnswer {
  bool success = false;
  std::string message;  // always set: what the client is told
};

// Where the print-job service waits and works. Pauses between copies and the waits between
// looks at a submitted job are timers on `executor`; only the short blocking calls (decoding,
// one submission, one look at a job) run on `workers`, so no thread sleeps while a job prints.
struct JobScheduling {
  boost::asio::any_io_executor executor;  // empty: the service runs a small runtime of its own
  WorkerPool* workers = nullptr;          // must be set when `executor` is
  // How long a pause asked for really lasts; tests shorten (and record) them. Empty: as asked.
  std::function<std::chrono::milliseconds(std::chrono::milliseconds asked)> pauseLength;
};

// Receives the answer to one job, once, on a runtime or worker thread.
using JobDone = std::function<void(JobAnswer answer)>;

// The longest pause between copies a request may ask for: a longer one holds a job (and its
// document) for no purpose a print station has.
inline constexpr int64_t kMaxIntervalMs = 60 * 60 * 1000;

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
//   PrintJobService jobs(printer, log, {runtime.executor(), &runtime.jobPool()});
//   auto request = jobs.decode(std::move(message), NumberMode::IntegerLiteral);
//   if (!request) { log("Invalid print task: " + request.error()); return; }   // forwarder
//   jobs.start(std::move(*request), stopToken, [](JobAnswer answer) { ... });
//
// The endpoint calls answerEndpointMessage(), which does both with the endpoint's rules.
// Keeps no state between jobs: one service serves many jobs at once. It must outlive them.
class PrintJobService {
 public:
  // `printer` must outlive the service; an empty `log` drops the progress lines. Every job
  // started (refused ones too) is entered in `record` when one is given; it must outlive the service.
  PrintJobService(PrinterBackend& printer, LogSink log, JobScheduling scheduling = {}, RecentJobs* record = nullptr);
  ~PrintJobService();
  PrintJobService(const PrintJobService&) = delete;
  PrintJobService& operator=(const PrintJobService&) = delete;

  // Returns the request of `message` (taken over: its Base64 text moves into the request, no
  // copy) decoded with the rules of `numbers`; fails with a text naming the first member of
  // the wrong type ("cannot decode job.copies: ..."), for the caller's own log line.
  Result<PrintRequest> decode(boost::json::value message, NumberMode numbers) const;

  // Starts printing `request` and returns at once; `done` receives the answer. Refuses an
  // interval over one hour, unwraps and decodes the Base64 PDF in place, fills in the paper
  // from the document when the request names none, refuses more copies than the printer
  // allows, and prints the runs of planRuns, stopping at the first failure. The document is
  // released as soon as the last run is handed to the print system, before that job is
  // followed. A stop ends the pause or the following at once; jobs already submitted stay with
  // the print system and no further run starts. Answers, with their log lines:
  //   "Printed successfully"; "Invalid Base64 content"; "Content must be a PDF file";
  //   "Interval too long: N ms asked, at most 3600000 ms";
  //   "Too many copies: N asked, the printer allows at most M";
  //   "Printed N/M copies. Error: <the run's error, or stopped>".
  // `source` names the requester in the record of recent jobs.
  void start(PrintRequest request, std::stop_token stop, JobDone done, std::string source = {}) const;

  // Prints `request` as start() does and returns its answer, blocking the calling thread (which
  // must not be a runtime thread) until then: for a caller that has a thread of its own.
  JobAnswer print(PrintRequest request, std::stop_token stop = {}, std::string source = {}) const;

  // Enters a job refused before it had a request (its message could not be decoded) in the
  // record of recent jobs, with `why` as its result. Nothing when there is no record.
  void recordRefused(std::string source, std::string_view why) const;

  // The endpoint's path for a message that is no printer query: decodes it (on a worker) as the
  // endpoint reads numbers (whole values), logging "Invalid print request: %v" and answering
  // "Invalid request format" when that fails, then prints it. Returns at once.
  void answerEndpointMessage(boost::json::value message, std::stop_token stop, JobDone done,
                             std::string source = {}) const;

 private:
  friend class JobRun;
  struct OwnRuntime;

  PrinterBackend& printer_;
  LogSink log_;
  std::unique_ptr<OwnRuntime> own_;
  JobScheduling scheduling_;
  RecentJobs* record_;
};

}  // namespace tavenly
