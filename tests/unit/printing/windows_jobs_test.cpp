/*
 * Checks how Windows print queue listings are read and how a run waits for its own job.
 * parsePrintJobs turns JSON into jobs, normalizeJobStatus reduces a status to words, and
 * isWindowsJobFailed judges those words. waitForWindowsPrintCompletion polls the listing, picks a
 * job that is not among the earlier ids, and follows it until it leaves the queue, fails or runs
 * out of time. QueueScript supplies both listings and clock, so waits of minutes pass without real
 * sleeping.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <deque>

#include "printing/windows_jobs.h"
#include "support/clock.h"

namespace tavenly {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

TEST(ParsePrintJobs, ReadsEmptyQueuesSingleJobsAndArrays) {
  for (const std::string empty : {"", " \r\n", "null", "null\r\n"}) {
    Result<std::vector<WindowsPrintJob>> jobs = parsePrintJobs(empty);
    ASSERT_TRUE(jobs.ok()) << empty;
    EXPECT_THAT(*jobs, IsEmpty());
  }
  Result<std::vector<WindowsPrintJob>> one =
      parsePrintJobs(R"({"id":7,"jobStatus":"Printing","documentName":"C:\\t\\tavenly-1.pdf"})");
  ASSERT_TRUE(one.ok()) << one.error();
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].id, 7);
  EXPECT_EQ((*one)[0].jobStatus, "Printing");
  EXPECT_EQ((*one)[0].documentName, "C:\\t\\tavenly-1.pdf");

  // Keys are read in any letter case. A numeric status stays a number and a missing one is null;
  // neither makes the listing fail.
  Result<std::vector<WindowsPrintJob>> many = parsePrintJobs(R"([{"Id":3,"JobStatus":8208},{"Id":4}])");
  ASSERT_TRUE(many.ok()) << many.error();
  ASSERT_EQ(many->size(), 2u);
  EXPECT_EQ((*many)[0].jobStatus, 8208);
  EXPECT_TRUE((*many)[1].jobStatus.is_null());

  EXPECT_FALSE(parsePrintJobs("Get-PrintJob : The spooler service is not reachable").ok());
  EXPECT_FALSE(parsePrintJobs(R"({"Id":"seven"})").ok());
}

TEST(JobIds, KeepOnlyPositiveIds) {
  EXPECT_EQ(jobIdsOf({{5, {}, ""}, {0, {}, ""}, {-1, {}, ""}, {2, {}, ""}}), (std::set<int64_t>{2, 5}));
}

TEST(NormalizeJobStatus, TurnsTextsAndArraysIntoWords) {
  // Texts are trimmed and blank ones dropped. What is not text gives no word: from the mixed
  // array, the blank, 3 and null fall away.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
      {R"(" Printing ")", {"Printing"}},
      {R"("  ")", {}},
      {R"(["Error", " ", 3, null, " Printing "])", {"Error", "Printing"}},
      {"8208", {}},
      {"true", {}},
      {"null", {}},
      {R"({"value":"Error"})", {}},
  };
  for (const auto& [json, words] : cases) EXPECT_EQ(normalizeJobStatus(boost::json::parse(json)), words) << json;
}

TEST(IsWindowsJobFailed, LooksForFailureWordsAnywhereInAnyCase) {
  // Failure words are looked for inside each text, so "Sent to printer, paused" counts as failed;
  // Deleting and Retained do not.
  const std::vector<std::pair<std::vector<std::string>, bool>> cases{
      {{"Printing"}, false},
      {{}, false},
      {{"Error"}, true},
      {{"OFFLINE"}, true},
      {{"Paused"}, true},
      {{"UserIntervention", "PrinterError"}, true},
      {{"Spooling", "Deleting"}, false},
      {{"Retained"}, false},
      {{"Sent to printer, paused"}, true},
  };
  for (const auto& [words, failed] : cases)
    EXPECT_EQ(isWindowsJobFailed(words), failed) << ::testing::PrintToString(words);
}

TEST(OutcomeSlot, DeliversTheFirstOutcomeOnce) {
  OutcomeSlot slot;
  EXPECT_FALSE(slot.take().has_value());
  slot.put(fail("exit status 1"));
  // The slot is already filled, so this success is dropped and does not replace the failure.
  slot.put({});
  std::optional<Status> first = slot.take();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->error(), "exit status 1");
  EXPECT_FALSE(slot.take().has_value());
}

// A queue whose listings follow a script, one per poll, on a clock that each sleep moves on.
class QueueScript {
 public:
  explicit QueueScript(std::vector<Result<std::vector<WindowsPrintJob>>> listings) : listings_(std::move(listings)) {}

  // The lambdas hold this, so the QueueScript must outlive the context it hands out. By default
  // the wait gets no claims and no document hint.
  WindowsWaitContext context(JobClaims* claims = nullptr, std::string hint = {}) {
    WindowsWaitContext c;
    c.listJobs = [this](const std::string&) -> Result<std::vector<WindowsPrintJob>> {
      ++polls;
      if (listings_.empty()) return std::vector<WindowsPrintJob>{};
      // The last listing stands for every later poll.
      Result<std::vector<WindowsPrintJob>> next = listings_.front();
      if (listings_.size() > 1) listings_.erase(listings_.begin());
      return next;
    };
    c.claims = claims;
    c.documentHint = std::move(hint);
    c.timing.clock = clock.clock();
    // Moves the clock by exactly the time asked for and returns at once. The hook runs after that,
    // so whatever it does is in place before the next poll.
    c.timing.sleep = [this](std::chrono::milliseconds d, const std::stop_token&) {
      elapsed += d;
      clock.set(testing::localTimePoint(2024, 1, 1, 0, 0, 0) + elapsed);
      if (onSleep) onSleep();
      return true;
    };
    return c;
  }

  // Must match the start used in the sleep above, or the first sleep would make the clock jump.
  testing::ManualClock clock{testing::localTimePoint(2024, 1, 1, 0, 0, 0)};
  std::chrono::milliseconds elapsed{0};
  int polls = 0;
  std::function<void()> onSleep;

 private:
  std::vector<Result<std::vector<WindowsPrintJob>>> listings_;
};

WindowsPrintJob job(int64_t id, const std::string& status = "Printing", const std::string& document = "") {
  return {id, boost::json::string(status), document};
}

using Listing = Result<std::vector<WindowsPrintJob>>;

TEST(WaitForWindowsPrintCompletion, FollowsTheNewJobUntilItLeavesTheQueue) {
  // Job 1 is old. Poll 1 shows nothing new, poll 2 finds job 2, poll 3 still has it, poll 4 fails
  // and decides nothing, and poll 5 no longer lists it, which ends the wait with success. Four
  // sleeps of 500 ms lie between the five polls.
  QueueScript queue({Listing(std::vector{job(1)}), Listing(std::vector{job(1), job(2, "Spooling")}),
                     Listing(std::vector{job(1), job(2)}), Listing(fail("exit status 1")),
                     Listing(std::vector{job(1)})});
  OutcomeSlot outcome;
  outcome.put({});
  Status status = waitForWindowsPrintCompletion("P", std::set<int64_t>{1}, outcome, queue.context());
  EXPECT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(queue.polls, 5);
  EXPECT_EQ(queue.elapsed, 2000ms);  // 500 ms between polls
}

TEST(WaitForWindowsPrintCompletion, AFailureStatusFailsTheRunWithTheWordsAsWritten) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {R"("Error")", "print job failed: Error"},
      {R"(["Printing", "OFFLINE"])", "print job failed: Printing, OFFLINE"},
      {R"("PausedByUser")", "print job failed: PausedByUser"},
  };
  for (const auto& [status, message] : cases) {
    QueueScript queue({Listing(std::vector<WindowsPrintJob>{{9, boost::json::parse(status), ""}})});
    OutcomeSlot outcome;
    Status result = waitForWindowsPrintCompletion("P", std::set<int64_t>{}, outcome, queue.context());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), message);
  }
}

TEST(WaitForWindowsPrintCompletion, ANumericStatusNeverFailsTheRun) {
  // 8208 gives no words, so nothing can match a failure; job 9 then leaves the queue and the run
  // succeeds.
  QueueScript queue({Listing(std::vector<WindowsPrintJob>{{9, 8208, ""}}), Listing(std::vector<WindowsPrintJob>{})});
  OutcomeSlot outcome;
  EXPECT_TRUE(waitForWindowsPrintCompletion("P", std::set<int64_t>{}, outcome, queue.context()).ok());
}

TEST(WaitForWindowsPrintCompletion, SumatraFailingBeforeTheJobIsSeenFailsTheRun) {
  QueueScript queue({Listing(std::vector{job(1)})});
  OutcomeSlot outcome;
  // Fires in the sleep after the third listing. The failure is seen before a fourth listing is
  // asked for, which the poll count proves.
  queue.onSleep = [&] {
    if (queue.polls == 3) outcome.put(fail("exit status 2"));
  };
  Status result = waitForWindowsPrintCompletion("P", std::set<int64_t>{1}, outcome, queue.context());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "sumatra print failed: exit status 2");
  EXPECT_EQ(queue.polls, 3);
}

TEST(WaitForWindowsPrintCompletion, SumatraFailingAfterTheJobIsSeenChangesNothing) {
  QueueScript queue(
      {Listing(std::vector{job(4)}), Listing(std::vector{job(4)}), Listing(std::vector<WindowsPrintJob>{})});
  OutcomeSlot outcome;
  // Job 4 is seen on the first poll, before any sleep, so this failure comes too late to matter.
  queue.onSleep = [&] { outcome.put(fail("exit status 1")); };
  EXPECT_TRUE(waitForWindowsPrintCompletion("P", std::set<int64_t>{}, outcome, queue.context()).ok());
}

TEST(WaitForWindowsPrintCompletion, AJobThatNeverAppearsTimesOutAfterTwoMinutes) {
  // Old jobs only, and listings that fail: both count as "not queued".
  QueueScript queue({Listing(std::vector{job(1)}), Listing(fail("exit status 1")), Listing(std::vector{job(1)})});
  OutcomeSlot outcome;
  outcome.put({});
  Status result = waitForWindowsPrintCompletion("P", std::set<int64_t>{1}, outcome, queue.context());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "print job not queued within 2m0s");
  // At exactly two minutes, after 240 sleeps of 500 ms, the limit is not yet passed; one more
  // sleep makes it 120.5 s.
  EXPECT_GT(queue.elapsed, 2min);
  EXPECT_LE(queue.elapsed, 2min + 500ms);
}

TEST(WaitForWindowsPrintCompletion, AJobThatStaysTimesOutAfterFiveMinutes) {
  QueueScript queue({Listing(std::vector{job(3)})});
  OutcomeSlot outcome;
  // With nullopt there are no earlier ids to leave out, so job 3 counts as this run's and the
  // five-minute limit applies, not the two-minute one.
  Status result = waitForWindowsPrintCompletion("P", std::nullopt, outcome, queue.context());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "print job not completed within 5m0s");
  EXPECT_GT(queue.elapsed, 5min);
  EXPECT_LE(queue.elapsed, 5min + 500ms);
}

TEST(WaitForWindowsPrintCompletion, PrefersTheJobThatNamesTheRunsFile) {
  // Another program's job 5 shows up first; this run's job 6 names its file and is followed.
  QueueScript queue(
      {Listing(std::vector{job(5, "Printing", "report.docx")}),
       Listing(std::vector{job(5, "Printing", "report.docx"), job(6, "Spooling", "C:\\t\\tavenly-42.pdf")}),
       Listing(std::vector{job(6, "Printing", "C:\\t\\tavenly-42.pdf")}),
       Listing(std::vector{job(6, "Error", "C:\\t\\tavenly-42.pdf")})});
  OutcomeSlot outcome;
  JobClaims claims;
  // The hint is a bare file name and matches within job 6's full path. Poll 3 no longer lists job
  // 5, which would have been success had the run stayed with it; poll 4 then fails job 6.
  Status result =
      waitForWindowsPrintCompletion("P", std::set<int64_t>{}, outcome, queue.context(&claims, "tavenly-42.pdf"));
  ASSERT_FALSE(result.ok()) << "job 5 leaving the queue must not count as this run's success";
  EXPECT_EQ(result.error(), "print job failed: Error");
  EXPECT_FALSE(claims.claimed("P", 5));
  EXPECT_FALSE(claims.claimed("P", 6)) << "claims end with the run";
}

TEST(WaitForWindowsPrintCompletion, SkipsJobsThatOtherRunsFollow) {
  JobClaims claims;
  ASSERT_TRUE(claims.claim("P", 7));  // another run of this process follows job 7
  QueueScript queue({Listing(std::vector{job(7, "Printing"), job(8, "Paused")})});
  OutcomeSlot outcome;
  Status result = waitForWindowsPrintCompletion("P", std::set<int64_t>{}, outcome, queue.context(&claims));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "print job failed: Paused");
  // A run gives up just its own claim; the one made above for job 7 stays.
  EXPECT_TRUE(claims.claimed("P", 7));
}

}  // namespace
}  // namespace tavenly
