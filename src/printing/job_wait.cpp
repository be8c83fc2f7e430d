#include "printing/job_wait.h"

#include <algorithm>

#include "common/stoppable_sleep.h"

#include "printing/duration_text.h"

namespace tavenly {
namespace {

constexpr int kJobStopped = 6;
constexpr int kJobCanceled = 7;
constexpr int kJobAborted = 8;
constexpr int kJobCompleted = 9;

// "none" is how IPP says that there is no reason; it explains nothing in a message.
std::string joinedWithReasons(std::string head, const std::vector<std::string>& reasons) {
  for (const std::string& reason : reasons) {
    if (reason.empty() || reason == "none") continue;
    head += ", " + reason;
  }
  return head;
}

}  // namespace

Sleeper realSleeper() { return sleepUnlessStopped; }

Error stoppedFollowing() { return fail("stopped while following the job", ErrorKind::stopped); }

Status waitForCupsJob(const CupsJobProbe& probe, const WaitTiming& timing, const std::stop_token& stop) {
  const TimePoint start = timing.clock();
  const TimePoint queueDeadline = start + timing.queueLimit;
  const TimePoint completionDeadline = start + timing.completionLimit;
  bool seen = false;

  for (;;) {
    if (stop.stop_requested()) return stoppedFollowing();
    Result<CupsJobProgress> progress = probe();
    if (progress && progress->jobGone) {
      // Purged after it was seen (history off, or trimmed at MaxJobs): it left the queue. Before
      // it was ever seen, the scheduler may simply not list it yet.
      if (seen) return {};
    } else if (progress) {
      seen = true;
      switch (progress->jobState) {
        case kJobCompleted:
          return {};
        case kJobCanceled:
          return fail("print job failed: " + joinedWithReasons("canceled", progress->jobReasons));
        case kJobAborted:
          return fail("print job failed: " + joinedWithReasons("aborted", progress->jobReasons));
        case kJobStopped:
          // A job stopped by the scheduler (a filter failed) waits for someone to restart it.
          return fail("print job failed: " + joinedWithReasons("stopped", progress->jobReasons));
        default:
          break;
      }
      // A stopped printer keeps the job pending until someone resumes it, which may be never.
      if (progress->printerStopped) {
        return fail("print job failed: " + joinedWithReasons("printer stopped", progress->printerReasons));
      }
    }

    const TimePoint now = timing.clock();
    if (!seen && now >= queueDeadline) return fail("print job not queued within " + durationText(timing.queueLimit));
    if (now >= completionDeadline) {
      return fail("print job not completed within " + durationText(timing.completionLimit));
    }
    // Never sleep past a deadline, so a time-out is reported when it is due.
    const TimePoint deadline = seen ? completionDeadline : std::min(queueDeadline, completionDeadline);
    const auto interval = now - start < timing.quickPhase ? timing.quickPollInterval : timing.pollInterval;
    if (!timing.sleep(std::min(interval, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now)),
                      stop)) {
      return stoppedFollowing();
    }
  }
}

}  // namespace tavenly
