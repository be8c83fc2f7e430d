#include "jobs/print_job_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "common/text.h"
#include "net/runtime.h"
#include "support/base64_encode.h"
#include "support/fake_printer.h"

namespace tavenly {
namespace {

using ::testing::ElementsAre;
using testing::encodeBase64;
using testing::FakePrinter;
using ::testing::IsEmpty;

const std::string kA4Pdf = "%PDF-1.4\n1 0 obj\n<< /Type /Page /MediaBox [0 0 595 842] >>\nendobj\n%%EOF\n";
const std::string kPlainPdf = "%PDF-1.4\n%%EOF\n";

class PrintJobServiceTest : public ::testing::Test {
 protected:
  // Prints on a runtime of the test's own; pauses are recorded and last no time.
  JobAnswer process(const PrintRequest& request, std::stop_token stop = {}) {
    JobScheduling scheduling{runtime_.executor(), &runtime_.jobPool(), [this](std::chrono::milliseconds pause) {
                               pauses_.push_back(pause.count());
                               return std::chrono::milliseconds(0);
                             }};
    PrintJobService service(
        printer_, [this](const std::string& line) { logged_.push_back(line); }, std::move(scheduling));
    return service.print(request, std::move(stop));
  }

  static PrintRequest requestFor(const std::string& document) {
    PrintRequest request;
    request.Printer = "Office";
    request.Content = encodeBase64(document);
    return request;
  }

  FakePrinter printer_;
  std::vector<std::string> logged_;
  std::vector<int64_t> pauses_;
  Runtime runtime_;
};

struct ContentCase {
  const char* label;
  std::string content;
  const char* message;
};

TEST_F(PrintJobServiceTest, UnwrapsDecodesAndChecksTheContent) {
  const std::string pdf = encodeBase64(kPlainPdf);
  std::string inLines = pdf;
  inLines.insert(8, "\r\n");
  inLines.insert(4, "\n");
  std::string unpadded = encodeBase64(kPlainPdf + "x");
  ASSERT_EQ(unpadded.back(), '=');
  unpadded.pop_back();
  const ContentCase cases[] = {
      {"bare", pdf, "Printed successfully"},
      {"data url", "data:application/pdf;base64," + pdf, "Printed successfully"},
      {"data url without media type", "data:," + pdf, "Printed successfully"},
      {"data url, only the first comma counts", "data:a,b," + pdf, "Invalid Base64 content"},
      {"in lines", inLines, "Printed successfully"},
      {"Data: in other case", "Data:application/pdf;base64," + pdf, "Invalid Base64 content"},
      {"data: without a comma", "data:" + pdf, "Invalid Base64 content"},
      {"without padding", unpadded, "Invalid Base64 content"},
      {"with a blank", pdf.substr(0, 4) + " " + pdf.substr(4), "Invalid Base64 content"},
      {"text file", encodeBase64("hello, printer\n"), "Content must be a PDF file"},
      {"three bytes of the header", encodeBase64("%PD"), "Content must be a PDF file"},
      {"lower-case header", encodeBase64("%pdf-1.4\n"), "Content must be a PDF file"},
      {"empty", "", "Content must be a PDF file"},
      {"empty data url", "data:application/pdf;base64,", "Content must be a PDF file"},
  };
  for (const ContentCase& c : cases) {
    const size_t runsBefore = printer_.runs().size();
    PrintRequest request = requestFor(kPlainPdf);
    request.Content = c.content;
    JobAnswer outcome = process(request);
    EXPECT_EQ(outcome.message, c.message) << c.label;
    const bool printed = std::string(c.message) == "Printed successfully";
    EXPECT_EQ(outcome.success, printed) << c.label;
    ASSERT_EQ(printer_.runs().size() - runsBefore, printed ? 1U : 0U) << c.label;
    if (printed) {
      EXPECT_EQ(printer_.runs().back().document, kPlainPdf) << c.label;
    }
  }
}

TEST_F(PrintJobServiceTest, BadContentGivesItsErrorAndLogLine) {
  PrintRequest request = requestFor(kPlainPdf);
  request.Content = "not base64!";
  JobAnswer notBase64 = process(request);
  EXPECT_FALSE(notBase64.success);

  request.Content = encodeBase64("plain text");
  JobAnswer notPdf = process(request);
  EXPECT_FALSE(notPdf.success);

  EXPECT_THAT(logged_,
              ElementsAre("Error decoding Base64 content", "Content is not a valid PDF (missing %PDF header)"));
}

TEST_F(PrintJobServiceTest, PassesTrimmedOptionsAndTheUntrimmedPrinter) {
  PrintRequest request = requestFor(kPlainPdf);
  request.Printer = "  Office ";
  request.Key = "anything at all";
  request.Job.Name = "\t Invoice 7 \n";
  request.Pages = {" 1-3,5 ", " odd"};
  request.Layout = {"fit ", " landscape "};
  request.Color.Mode = " gray ";
  request.Sides.Mode = " long-edge ";
  request.Paper.Size = "  Letter  ";
  request.Tray.Bin = " 2 ";

  JobAnswer outcome = process(request);

  EXPECT_TRUE(outcome.success);
  ASSERT_EQ(printer_.runs().size(), 1U);
  const FakePrinter::Run call = printer_.runs()[0];
  EXPECT_EQ(call.printer, "  Office ");
  EXPECT_EQ(call.jobName, "Invoice 7");
  EXPECT_EQ(call.options.pageRange, "1-3,5");
  EXPECT_EQ(call.options.pageSet, "odd");
  EXPECT_EQ(call.options.scale, "fit");
  EXPECT_EQ(call.options.orientation, "landscape");
  EXPECT_EQ(call.options.colorMode, "gray");
  EXPECT_EQ(call.options.sidesMode, "long-edge");
  EXPECT_EQ(call.options.paper, "Letter");
  EXPECT_EQ(call.options.trayBin, "2");
  EXPECT_EQ(call.options.copies, 1);
  EXPECT_THAT(logged_, ElementsAre("Print success"));
}

TEST_F(PrintJobServiceTest, DetectsThePaperOnlyWhenNoneIsGiven) {
  PrintRequest request = requestFor(kA4Pdf);
  request.Paper.Size = " \t";
  process(request);
  request.Paper.Size = "letter";
  process(request);
  request = requestFor(kPlainPdf);
  process(request);

  const auto runs = printer_.runs();
  ASSERT_EQ(runs.size(), 3U);
  EXPECT_EQ(runs[0].options.paper, "A4");
  EXPECT_EQ(runs[1].options.paper, "letter");
  EXPECT_EQ(runs[2].options.paper, "");
  EXPECT_THAT(logged_, ElementsAre("Auto paper size detected: A4", "Print success", "Print success", "Print success"));
}

struct PlanCase {
  int64_t copies;
  int64_t intervalMs;
  size_t runs;
  int64_t copiesPerRun;
  std::vector<int64_t> pauses;
};

TEST_F(PrintJobServiceTest, PlansOneRunForAllCopiesOrOneRunPerCopy) {
  const PlanCase cases[] = {
      {0, 0, 1, 1, {}}, {-4, 0, 1, 1, {}},    {-4, 500, 1, 1, {}},           {1, 1000, 1, 1, {}},
      {3, 0, 1, 3, {}}, {3, -1000, 1, 3, {}}, {3, 1000, 3, 1, {1000, 1000}},
  };
  for (const PlanCase& c : cases) {
    const size_t runsBefore = printer_.runs().size();
    pauses_.clear();
    PrintRequest request = requestFor(kPlainPdf);
    request.Job.Copies = c.copies;
    request.Job.IntervalMs = c.intervalMs;
    JobAnswer outcome = process(request);
    EXPECT_EQ(outcome.message, "Printed successfully");
    const auto runs = printer_.runs();
    ASSERT_EQ(runs.size() - runsBefore, c.runs) << c.copies << " every " << c.intervalMs;
    for (size_t i = runsBefore; i < runs.size(); ++i) {
      const FakePrinter::Run& call = runs[i];
      EXPECT_EQ(call.options.copies, c.copiesPerRun) << c.copies << " every " << c.intervalMs;
    }
    EXPECT_EQ(pauses_, c.pauses) << c.copies << " every " << c.intervalMs;
  }
}

TEST_F(PrintJobServiceTest, StopsAtTheFailedRunAndCountsWhatPrinted) {
  PrintRequest request = requestFor(kPlainPdf);
  request.Job.Copies = 3;
  request.Job.IntervalMs = 1000;
  printer_.failOnRun = 2;
  printer_.failure = "printer 'Office' stopped: paused";

  JobAnswer outcome = process(request);

  EXPECT_EQ(outcome.message, "Printed 1/3 copies. Error: printer 'Office' stopped: paused");
  EXPECT_FALSE(outcome.success);
  EXPECT_EQ(printer_.runs().size(), 2U);
  EXPECT_EQ(pauses_, (std::vector<int64_t>{1000}));
  // The pause says what it waits for, so a long one does not look like a hang.
  EXPECT_THAT(logged_, ElementsAre("Printed 1/3 copies; next copy in 1000 ms",
                                   "Print error (copy 2): printer 'Office' stopped: paused",
                                   "Printed 1/3 copies. Error: printer 'Office' stopped: paused"));
}

TEST_F(PrintJobServiceTest, AFailedSingleRunPrintedNoCopies) {
  PrintRequest request = requestFor(kPlainPdf);
  request.Job.Copies = 3;
  printer_.failOnRun = 1;
  printer_.failure = "job 12 aborted";

  JobAnswer outcome = process(request);

  EXPECT_EQ(outcome.message, "Printed 0/3 copies. Error: job 12 aborted");
  EXPECT_FALSE(outcome.success);
  EXPECT_THAT(pauses_, IsEmpty());
  EXPECT_THAT(logged_,
              ElementsAre("Print error (copy 1): job 12 aborted", "Printed 0/3 copies. Error: job 12 aborted"));
}

TEST_F(PrintJobServiceTest, MoreCopiesThanThePrinterAllowsFailBeforeAnythingPrints) {
  printer_.copiesLimit = 999;
  struct Case {
    int64_t copies;
    int64_t intervalMs;
    bool refused;
  };
  for (const Case& c : {Case{999, 0, false}, Case{1000, 0, true}, Case{1000000000, 1, true}, Case{3, 5, false}}) {
    const size_t runsBefore = printer_.runs().size();
    logged_.clear();
    PrintRequest request = requestFor(kPlainPdf);
    request.Job.Copies = c.copies;
    request.Job.IntervalMs = c.intervalMs;
    JobAnswer answer = process(request);
    EXPECT_EQ(answer.success, !c.refused) << c.copies;
    if (c.refused) {
      const std::string message =
          "Too many copies: " + std::to_string(c.copies) + " asked, the printer allows at most 999";
      EXPECT_EQ(answer.message, message);
      EXPECT_THAT(logged_, ElementsAre(message));
      EXPECT_EQ(printer_.runs().size(), runsBefore) << c.copies;
    }
  }
}

TEST_F(PrintJobServiceTest, AStopEndsTheFollowingAndTheRemainingRuns) {
  PrintRequest request = requestFor(kPlainPdf);
  request.Job.Copies = 1000000000;
  request.Job.IntervalMs = 1;
  printer_.hold(true);
  std::stop_source stop;
  JobAnswer answer;
  std::thread printing([&] { answer = process(request, stop.get_token()); });
  ASSERT_TRUE(printer_.waitForFollowed(1));
  stop.request_stop();
  printing.join();
  EXPECT_FALSE(answer.success);
  EXPECT_EQ(answer.message, "Printed 0/1000000000 copies. Error: stopped while following the job");
  EXPECT_EQ(printer_.runs().size(), 1U);

  // A stop that comes before a run starts no run at all.
  JobAnswer late = process(requestFor(kPlainPdf), stop.get_token());
  EXPECT_EQ(late.message, "Printed 0/1 copies. Error: stopped");
  EXPECT_EQ(printer_.runs().size(), 1U);
}

TEST_F(PrintJobServiceTest, AStopDuringThePauseBetweenCopiesEndsTheJobAtOnce) {
  // Real pauses of the longest interval allowed: only the stop can end this job in time.
  PrintJobService service(printer_, nullptr);
  PrintRequest request = requestFor(kPlainPdf);
  request.Job.Copies = 5;
  request.Job.IntervalMs = kMaxIntervalMs;
  std::stop_source stop;
  std::promise<JobAnswer> answer;
  service.start(request, stop.get_token(), [&](JobAnswer result) { answer.set_value(std::move(result)); });
  ASSERT_TRUE(printer_.waitForRuns(1));
  ASSERT_TRUE(printer_.waitForNoneFollowed());
  stop.request_stop();
  std::future<JobAnswer> answered = answer.get_future();
  ASSERT_EQ(answered.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(answered.get().message, "Printed 1/5 copies. Error: stopped");
  EXPECT_EQ(printer_.runs().size(), 1U);
}

TEST_F(PrintJobServiceTest, PausedJobsHoldNoWorkerSoOtherJobsStillPrint) {
  // Two workers and many jobs paused between their copies: were a pause to sleep on a worker,
  // the last job would never get one.
  WorkerPool workers(2);
  PrintJobService service(printer_, nullptr, JobScheduling{runtime_.executor(), &workers, {}});
  constexpr int kPaused = 40;
  std::stop_source stop;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<JobAnswer> answers;
  auto record = [&](JobAnswer result) {
    std::lock_guard lock(mutex);
    answers.push_back(std::move(result));
    changed.notify_all();
  };
  PrintRequest paused = requestFor(kPlainPdf);
  paused.Job.Copies = 2;
  paused.Job.IntervalMs = kMaxIntervalMs;
  for (int i = 0; i < kPaused; ++i) service.start(paused, stop.get_token(), record);
  ASSERT_TRUE(printer_.waitForRuns(kPaused));
  ASSERT_TRUE(printer_.waitForNoneFollowed());

  PrintRequest other = requestFor(kPlainPdf);
  other.Job.Name = "other client";
  std::promise<JobAnswer> answer;
  service.start(other, {}, [&](JobAnswer result) { answer.set_value(std::move(result)); });
  std::future<JobAnswer> answered = answer.get_future();
  const bool printed = answered.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  stop.request_stop();  // also frees the workers should the pauses hold them, so the test ends
  ASSERT_TRUE(printed) << "a job waited for a worker that paused jobs held";
  EXPECT_EQ(answered.get().message, "Printed successfully");
  EXPECT_EQ(printer_.runs().back().jobName, "other client");

  std::unique_lock lock(mutex);
  ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return answers.size() == kPaused; }));
  for (const JobAnswer& ended : answers) EXPECT_EQ(ended.message, "Printed 1/2 copies. Error: stopped");
  EXPECT_EQ(printer_.runs().size(), static_cast<size_t>(kPaused + 1));
}

TEST_F(PrintJobServiceTest, AnIntervalOverOneHourIsRefusedBeforeAnythingPrints) {
  struct Case {
    int64_t intervalMs;
    bool refused;
  };
  for (const Case& c : {Case{kMaxIntervalMs, false}, Case{kMaxIntervalMs + 1, true}, Case{1000000000000, true}}) {
    const size_t runsBefore = printer_.runs().size();
    logged_.clear();
    PrintRequest request = requestFor(kPlainPdf);
    request.Job.Copies = 2;
    request.Job.IntervalMs = c.intervalMs;
    JobAnswer answer = process(request);
    EXPECT_EQ(answer.success, !c.refused) << c.intervalMs;
    if (!c.refused) continue;
    const std::string message = "Interval too long: " + std::to_string(c.intervalMs) + " ms asked, at most 3600000 ms";
    EXPECT_EQ(answer.message, message);
    EXPECT_THAT(logged_, ElementsAre(message));
    EXPECT_EQ(printer_.runs().size(), runsBefore);
  }
}

TEST(DecodeThenPrint, TheForwarderDecodesIntegerLiteralsOnlyAndGetsTheErrorText) {
  FakePrinter printer;
  PrintJobService service(printer, nullptr);
  auto refused = service.decode(boost::json::value{{"job", {{"copies", 2.0}}}}, NumberMode::IntegerLiteral);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "cannot decode job.copies: number 2 is not an integer");
  auto request = service.decode(
      boost::json::value{{"printer", "PDF"}, {"content", encodeBase64(kPlainPdf)}, {"job", {{"copies", 2}}}},
      NumberMode::IntegerLiteral);
  ASSERT_TRUE(request.ok()) << request.error();
  JobAnswer answer = service.print(std::move(*request));
  EXPECT_TRUE(answer.success);
  EXPECT_EQ(answer.message, "Printed successfully");
  ASSERT_EQ(printer.runs().size(), 1U);
  EXPECT_EQ(printer.runs()[0].options.copies, 2);
}

TEST(FirstNonEmpty, ReturnsTheFirstTextThatIsNotBlankTrimmed) {
  EXPECT_EQ(firstNonEmpty({" \t", "\n A4 \r", "letter"}), "A4");
  EXPECT_EQ(firstNonEmpty({"", "  "}), "");
  EXPECT_EQ(firstNonEmpty({}), "");
}

}  // namespace
}  // namespace tavenly
