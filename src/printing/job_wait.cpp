#include "printing/job_wait.h"

#include <algorithm>
#include <utility>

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

CupsJobWatch::CupsJobWatch(WaitTiming timing) : timing_(std::move(timing)), start_(timing_.clock()) {}

JobLook CupsJobWatch::next(const Result<CupsJobProgress>& progress) {
  auto ended = [](Status verdict) { return JobLook{std::move(verdict), {}}; };
  if (progress && progress->jobGone) {
    // Purged after it was seen (history off, or trimmed at MaxJobs): it left the queue. Before
    // it was ever seen, the scheduler may simply not list it yet.
    if (seen_) return ended({});
  } else if (progress) {
    seen_ = true;
    switch (progress->jobState) {
      case kJobCompleted:
        return ended({});
      case kJobCanceled:
        return ended(fail("print job failed: " + joinedWithReasons("canceled", progress->jobReasons)));
      case kJobAborted:
        return ended(fail("print job failed: " + joinedWithReasons("aborted", progress->jobReasons)));
      case kJobStopped:
        // A job stopped by the scheduler (a filter failed) waits for someone to restart it.
        return ended(fail("print job failed: " + joinedWithReasons("stopped", progress->jobReasons)));
      default:
        break;
    }
    // A stopped printer keeps the job pending until someone resumes it, which may be never.
    if (progress->printerStopped) {
      return ended(fail("print job failed: " + joinedWithReasons("printer stopped", progress->printerReasons)));
    }
  }

  const TimePoint now = timing_.clock();
  const TimePoint queueDeadline = start_ + timing_.queueLimit;
  const TimePoint completionDeadline = start_ + timing_.completionLimit;
  if (!seen_ && now >= queueDeadline) {
    return ended(fail("print job not queued within " + durationText(timing_.queueLimit)));
  }
  if (now >= completionDeadline) {
    return ended(fail("print job not completed within " + durationText(timing_.completionLimit)));
  }
  const TimePoint deadline = seen_ ? completionDeadline : std::min(queueDeadline, completionDeadline);
  const auto interval = now - start_ < timing_.quickPhase ? timing_.quickPollInterval : timing_.pollInterval;
  return {std::nullopt, std::min(interval, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now))};
}

Status waitForCupsJob(const CupsJobProbe& probe, const WaitTiming& timing, const std::stop_token& stop) {
  CupsJobWatch watch(timing);
  for (;;) {
    if (stop.stop_requested()) return stoppedFollowing();
    JobLook seen = watch.next(probe());
    if (seen.verdict) return std::move(*seen.verdict);
    if (!timing.sleep(seen.nextLook, stop)) return stoppedFollowing();
  }
}

}  // namespace tavenly
