#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/local_time.h"
#include "printing/printer_backend.h"

namespace tavenly {

// Pauses the calling thread unless the stop token is requested; returns false when the pause
// was cut short by a stop. Injected so that tests of the waiting loops run in milliseconds.
using Sleeper = std::function<bool(std::chrono::milliseconds, const std::stop_token&)>;

// Returns a sleeper that really sleeps (and wakes at once on a stop).
Sleeper realSleeper();

// How long and how often a run follows its job.
// Polls are quick at first: most jobs end within a second or two, and a half-second tick from
// the start would add up to half a second to every one of them.
struct WaitTiming {
  std::chrono::milliseconds quickPollInterval{100};
  std::chrono::milliseconds quickPhase{std::chrono::seconds(2)};
  std::chrono::milliseconds pollInterval{500};
  std::chrono::milliseconds queueLimit{std::chrono::minutes(2)};       // the job must be seen
  std::chrono::milliseconds completionLimit{std::chrono::minutes(5)};  // the job must be done
  Clock clock = systemNow;
  Sleeper sleep = realSleeper();
};

// What one look at the scheduler told about a submitted job and its printer.
struct CupsJobProgress {
  int jobState = 0;                         // IPP job-state: 3 pending ... 7 canceled, 8 aborted, 9 completed
  std::vector<std::string> jobReasons;      // job-state-reasons
  bool printerStopped = false;              // printer-state 5 (stopped, also when paused)
  std::vector<std::string> printerReasons;  // printer-state-reasons
  bool jobGone = false;                     // the scheduler no longer knows the job (purged)
};

// Looks at the job once; a failure (scheduler busy or restarting) is retried at the next poll.
using CupsJobProbe = std::function<Result<CupsJobProgress>()>;

// Judges a CUPS job look by look, from the moment it was submitted. Returns success when the job
// completed. Fails with "print job failed: %s" (the state and its reasons joined by ", ") for a
// canceled, aborted or stopped job, and at once for a stopped printer ("print job failed: printer
// stopped, <reasons>"). A job the scheduler no longer knows after it was seen has left the queue:
// it counts as completed, as a Windows job that left the queue does. Fails with "print job not
// queued within %s" when the scheduler never answered about the job within the queue limit, and
// with "print job not completed within %s" after the completion limit. A failed look (scheduler
// busy or restarting) is retried at the next one.
class CupsJobWatch {
 public:
  // Starts the time limits now, by `timing`'s clock.
  explicit CupsJobWatch(WaitTiming timing);

  // Returns the verdict that `progress` (the latest look) gives, or when to look again; the
  // wait never runs past a deadline, so a time-out is reported when it is due.
  JobLook next(const Result<CupsJobProgress>& progress);

 private:
  WaitTiming timing_;
  TimePoint start_;
  bool seen_ = false;
};

// Follows a CUPS job on the calling thread with a CupsJobWatch, sleeping through `timing`
// between looks. A request of `stop` ends the wait at once with "stopped while following the
// job" (kind stopped); the job is the print system's from then on.
Status waitForCupsJob(const CupsJobProbe& probe, const WaitTiming& timing, const std::stop_token& stop = {});

}  // namespace tavenly
