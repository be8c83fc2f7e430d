#include <gtest/gtest.h>

#include "printing/job_wait.h"
#include "support/clock.h"

namespace tavenly {
namespace {

using namespace std::chrono_literals;

// Answers each poll from a script (the last answer repeats) on a clock that sleeping moves on.
struct ScriptedJob {
  std::vector<Result<CupsJobProgress>> answers;
  testing::ManualClock clock{testing::localTimePoint(2024, 5, 1, 12, 0, 0)};
  std::chrono::milliseconds elapsed{0};
  int polls = 0;

  Status wait() {
    WaitTiming timing;
    timing.clock = clock.clock();
    timing.sleep = [this](std::chrono::milliseconds d, const std::stop_token&) {
      elapsed += d;
      clock.set(testing::localTimePoint(2024, 5, 1, 12, 0, 0) + elapsed);
      return true;
    };
    return waitForCupsJob(
        [this]() -> Result<CupsJobProgress> {
          const size_t index = std::min(static_cast<size_t>(polls), answers.size() - 1);
          ++polls;
          return answers[index];
        },
        timing);
  }
};

CupsJobProgress state(int jobState, std::vector<std::string> reasons = {}) {
  return {jobState, std::move(reasons), false, {}};
}

TEST(WaitForCupsJob, CompletedJobsSucceedPollingQuicklyAtFirstThenEvery500ms) {
  ScriptedJob quick{{state(3), state(5), Result<CupsJobProgress>(fail("server-error-busy")), state(9)}};
  Status result = quick.wait();
  EXPECT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(quick.polls, 4);
  EXPECT_EQ(quick.elapsed, 300ms);

  // Twenty quick polls cover the first two seconds; then one every 500 ms.
  std::vector<Result<CupsJobProgress>> answers(22, state(5));
  answers.push_back(state(9));
  ScriptedJob slow{answers};
  ASSERT_TRUE(slow.wait().ok());
  EXPECT_EQ(slow.polls, 23);
  EXPECT_EQ(slow.elapsed, 2000ms + 500ms + 500ms);
}

TEST(WaitForCupsJob, CanceledAndAbortedJobsFailWithStateAndReasons) {
  const std::vector<std::pair<CupsJobProgress, std::string>> cases{
      {state(7, {"job-canceled-by-user"}), "print job failed: canceled, job-canceled-by-user"},
      {state(8, {"none"}), "print job failed: aborted"},
      {state(8, {"job-aborted-by-system", "document-format-error"}),
       "print job failed: aborted, job-aborted-by-system, document-format-error"},
      {state(6, {"job-stopped"}), "print job failed: stopped, job-stopped"},
  };
  for (const auto& [progress, message] : cases) {
    ScriptedJob job{{state(5), progress}};
    Status result = job.wait();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), message);
  }
}

TEST(WaitForCupsJob, AStoppedPrinterFailsAtTheFirstLook) {
  ScriptedJob job{{CupsJobProgress{3, {"job-printing"}, true, {"paused"}}}};
  Status result = job.wait();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "print job failed: printer stopped, paused");
  EXPECT_EQ(job.polls, 1);
}

TEST(WaitForCupsJob, AJobStillPendingAfterFiveMinutesTimesOut) {
  ScriptedJob job{{state(3)}};
  Status result = job.wait();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "print job not completed within 5m0s");
  EXPECT_EQ(job.elapsed, 5min);
}

TEST(WaitForCupsJob, AJobTheSchedulerNeverAnswersForTimesOutAsNotQueued) {
  ScriptedJob job{{Result<CupsJobProgress>(fail("client-error-not-found"))}};
  Status result = job.wait();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "print job not queued within 2m0s");
  EXPECT_EQ(job.elapsed, 2min);
}

CupsJobProgress gone() {
  CupsJobProgress progress;
  progress.jobGone = true;
  return progress;
}

// A job purged from the scheduler's history after it was seen has left the queue: it counts as
// completed at once, as on Windows, instead of waiting five minutes and failing.
TEST(WaitForCupsJob, AJobPurgedAfterItWasSeenCountsAsCompleted) {
  ScriptedJob purged{{state(3), state(5), gone()}};
  EXPECT_TRUE(purged.wait().ok());
  EXPECT_EQ(purged.polls, 3);

  // Not known before it was ever seen: the scheduler may not list it yet, so it is followed on.
  ScriptedJob lateListing{{gone(), gone(), state(9)}};
  EXPECT_TRUE(lateListing.wait().ok());
  EXPECT_EQ(lateListing.polls, 3);

  ScriptedJob neverKnown{{gone()}};
  Status result = neverKnown.wait();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "print job not queued within 2m0s");
}

}  // namespace
}  // namespace tavenly
