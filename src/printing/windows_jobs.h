#pragma once

#include <boost/json/value.hpp>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"
#include "printing/job_wait.h"

namespace tavenly {

// One job of a Windows print queue listing.
struct WindowsPrintJob {
  int64_t id = 0;
  boost::json::value jobStatus;  // as PowerShell wrote it: text, array of texts, number, null ...
  std::string documentName;
};

// The job ids of a queue before a run started; absent when that listing failed.
using JobSnapshot = std::optional<std::set<int64_t>>;

// Returns the PowerShell command that lists the jobs of the printer named in the variable
// kPrinterNameVariable (Id, JobStatus, DocumentName as JSON).
std::string printJobsCommand();

// Returns the jobs of that command's trimmed output: none for empty text or "null", all of an
// array, or the one job of an object. Fails with the JSON error.
Result<std::vector<WindowsPrintJob>> parsePrintJobs(std::string_view text);

// Returns the ids greater than 0 of `jobs`.
std::set<int64_t> jobIdsOf(const std::vector<WindowsPrintJob>& jobs);

// Returns the status words of a JobStatus value: a text trimmed (none when blank), the non-blank
// texts of an array trimmed, nothing for any other value.
std::vector<std::string> normalizeJobStatus(const boost::json::value& status);

// Returns true when a word, lower-cased, contains "error", "offline" or "paused".
bool isWindowsJobFailed(const std::vector<std::string>& words);

// How a printing program ended, delivered once from its waiting thread to the run. Holds one
// value, so the waiting thread never blocks on it.
class OutcomeSlot {
 public:
  void put(Status outcome);
  // Returns the outcome once it is there and not yet taken; later calls return nothing.
  std::optional<Status> take();

 private:
  std::mutex mu_;
  std::optional<Status> outcome_;
  bool taken_ = false;
};

// The jobs that runs of this process follow, per printer, so that two runs sending to the same
// printer at once do not both take the same new job as their own.
class JobClaims {
 public:
  // Returns true and records the claim when no other run follows job `id` of `printer`.
  bool claim(const std::string& printer, int64_t id);
  void release(const std::string& printer, int64_t id);
  bool claimed(const std::string& printer, int64_t id) const;

 private:
  mutable std::mutex mu_;
  std::set<std::pair<std::string, int64_t>> claimed_;
};

// Returns the claims shared by all runs of this process.
JobClaims& processJobClaims();

// What the wait for a Windows job needs besides the printer.
struct WindowsWaitContext {
  std::function<Result<std::vector<WindowsPrintJob>>(const std::string& printer)> listJobs;
  std::string documentHint;  // the run's temporary file name; a job whose DocumentName holds it is preferred
  JobClaims* claims = nullptr;
  WaitTiming timing;  // poll 500 ms, queue limit 2m0s, completion limit 5m0s in the program
};

// Holds a run's claim on the job it follows and releases it however the run ends.
class JobClaimHolder {
 public:
  JobClaimHolder(JobClaims* claims, std::string printer) : claims_(claims), printer_(std::move(printer)) {}
  ~JobClaimHolder();
  JobClaimHolder(const JobClaimHolder&) = delete;
  JobClaimHolder& operator=(const JobClaimHolder&) = delete;

  // Returns whether no run (this one included) claims job `id`.
  bool available(int64_t id) const;
  // Returns true and moves this run's claim to job `id` when no other run claims it.
  bool take(int64_t id);

 private:
  void drop();

  JobClaims* claims_;
  std::string printer_;
  std::optional<int64_t> id_;
};

// Judges one run's job in `printer`'s queue, one listing per look, until the job has come and
// gone. Its verdict: success when the job left the queue; "sumatra print failed: %v" when the
// program failed before the job was seen, "print job not queued within %s", "print job not
// completed within %s", or "print job failed: %s" (status words joined by ", ") for an error,
// offline or paused job. Listing failures are ignored until a limit passes. The time limits
// count from the watch's creation. `outcome` must outlive the watch.
class WindowsJobWatch {
 public:
  WindowsJobWatch(std::string printer, JobSnapshot snapshot, OutcomeSlot& outcome, WindowsWaitContext context);

  // Lists the queue once; returns the verdict or the wait before the next look.
  JobLook look();

 private:
  std::string printer_;
  JobSnapshot snapshot_;
  OutcomeSlot& outcome_;
  WindowsWaitContext context_;
  TimePoint start_;
  JobClaimHolder claim_;
  std::optional<int64_t> followed_;
  bool followedIsOurs_ = false;  // its DocumentName names this run's file
};

// Follows this run's job with a WindowsJobWatch on the calling thread, sleeping through the
// context's timing between looks. A request of `stop` ends the wait at once with "stopped while
// following the job" (kind stopped), leaving the job in the queue.
Status waitForWindowsPrintCompletion(const std::string& printer, const JobSnapshot& snapshot, OutcomeSlot& outcome,
                                     const WindowsWaitContext& context, const std::stop_token& stop = {});

}  // namespace tavenly
