/*
 * Follows print jobs into the RecentJobs record and out again as a list, as JSON and as listener
 * events. The fixture tests send jobs through a PrintJobService with a fake printer, by endpoint
 * message, direct call or cloud task, and then read newestFirst(). The plain tests drive the
 * record directly: begin() returns an id, end() closes that job with its result, and refused()
 * stands for both when a request is turned away. The last test covers the page count.
 */
#include "jobs/recent_jobs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>
#include <future>
#include <mutex>

#include "forwarder/task_printer.h"
#include "jobs/print_job_service.h"
#include "net/runtime.h"
#include "support/base64_encode.h"
#include "support/fake_printer.h"
#include "support/pdf_fixture.h"

namespace tavenly {
namespace {

namespace json = boost::json;
using ::testing::ElementsAre;
using testing::encodeBase64;
using testing::FakePrinter;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::Pair;
using testing::samplePdf;

class RecentJobsServiceTest : public ::testing::Test {
 protected:
  RecentJobsServiceTest() : service_(printer_, {}, {runtime_.executor(), &runtime_.jobPool(), {}}, &record_) {}

  static PrintRequest requestFor(const std::string& document) {
    PrintRequest request;
    request.Printer = "Office";
    request.Content = encodeBase64(document);
    return request;
  }

  // Answers one endpoint message as the bridge does for a client at `peer`.
  JobAnswer answerEndpoint(json::value message, const std::string& peer) {
    // get() blocks until the callback has delivered the answer, so answered stays in scope while
    // the callback still has to refer to it.
    std::promise<JobAnswer> answered;
    service_.answerEndpointMessage(
        std::move(message), {}, [&](JobAnswer answer) { answered.set_value(std::move(answer)); }, peer);
    return answered.get_future().get();
  }

  FakePrinter printer_;
  Runtime runtime_;
  RecentJobs record_;
  // Declared last because its constructor is given printer_, runtime_ and record_: members are
  // built in order of declaration and destroyed in reverse, so those three exist for as long as
  // the service does.
  PrintJobService service_;
};

TEST_F(RecentJobsServiceTest, RecordsEndpointJobsWithTheirDetailsButNeitherDocumentNorKey) {
  const std::string document = samplePdf("Recorded", 3);
  const std::string base64 = encodeBase64(document);
  json::value message = {{"printer", "Office"},         {"content", base64},
                         {"key", "secret-key-4711"},    {"job", {{"name", " Invoice 7 "}, {"copies", 2}}},
                         {"pages", {{"range", "1-2"}}}, {"sides", {{"mode", "duplex"}}}};
  ASSERT_TRUE(answerEndpoint(message, "192.0.2.7:50123").success);

  const std::vector<RecentJob> jobs = record_.newestFirst();
  ASSERT_EQ(jobs.size(), 1u);
  const RecentJob& job = jobs[0];
  EXPECT_EQ(job.what.source, "192.0.2.7:50123");
  EXPECT_EQ(job.what.printer, "Office");
  EXPECT_EQ(job.what.name, "Invoice 7");
  EXPECT_EQ(job.what.copies, 2);
  // Counts the pages of the document, although the job asks for pages 1-2 only.
  EXPECT_EQ(job.pages, 3);
  EXPECT_THAT(job.what.options, ElementsAre(Pair("pages.range", "1-2"), Pair("sides.mode", "duplex")));
  EXPECT_EQ(job.state, "printed");
  EXPECT_EQ(job.result, "Printed successfully");
  ASSERT_TRUE(job.duration.has_value());

  const std::string written = json::serialize(recentJobToJson(job));
  EXPECT_THAT(written, Not(HasSubstr("secret-key-4711")));
  // A prefix is enough to look for, since a content text that was merely cut short would still
  // begin with it.
  EXPECT_THAT(written, Not(HasSubstr(base64.substr(0, 40))));
  EXPECT_THAT(written, Not(HasSubstr("Recorded")));
}

// Three jobs fail in different ways: at the printer, for content that is no PDF and so has no page
// count, and for a numeric printer that cannot be decoded. The list is newest first, so the last
// of them is jobs[0].
TEST_F(RecentJobsServiceTest, RecordsFailuresAndRefusalsWithTheirMessage) {
  printer_.failOnRun = 1;
  printer_.failure = "printer \"Office\" is stopped: paused";
  EXPECT_FALSE(service_.print(requestFor(samplePdf("x")), {}, "10.0.0.1:1").success);
  PrintRequest notPdf = requestFor("plain text");
  EXPECT_FALSE(service_.print(notPdf, {}, "10.0.0.1:2").success);
  EXPECT_FALSE(answerEndpoint(json::value{{"printer", 5}}, "10.0.0.1:3").success);

  const std::vector<RecentJob> jobs = record_.newestFirst();
  ASSERT_EQ(jobs.size(), 3u);
  EXPECT_EQ(jobs[0].what.source, "10.0.0.1:3");
  EXPECT_EQ(jobs[0].result, "Invalid request format");
  EXPECT_EQ(jobs[1].result, "Content must be a PDF file");
  EXPECT_FALSE(jobs[1].pages.has_value());
  EXPECT_EQ(jobs[2].result, "Printed 0/1 copies. Error: printer \"Office\" is stopped: paused");
  for (const RecentJob& job : jobs) EXPECT_EQ(job.state, "failed") << job.what.source;
}

TEST_F(RecentJobsServiceTest, RecordsCloudTasksThroughTheForwardersPrinter) {
  const TaskPrinter printTask = makeTaskPrinter(service_);
  json::value task = {
      {"printer", "PDF"}, {"content", encodeBase64(samplePdf("cloud"))}, {"job", {{"name", "From afar"}}}};
  ASSERT_TRUE(printTask(task, {}).ok());
  // 2.5 copies cannot be decoded, yet the refusal is recorded. Its result gives the reason, where
  // an endpoint message gets just "Invalid request format".
  EXPECT_FALSE(printTask(json::value{{"job", {{"copies", 2.5}}}}, {}).ok());

  const std::vector<RecentJob> jobs = record_.newestFirst();
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[1].what.source, "cloud");
  EXPECT_EQ(jobs[1].what.name, "From afar");
  EXPECT_EQ(jobs[1].state, "printed");
  EXPECT_EQ(jobs[0].what.source, "cloud");
  EXPECT_THAT(jobs[0].result, HasSubstr("Invalid print task: cannot decode job.copies"));
}

TEST(RecentJobsTest, KeepsTheNewestUpToItsCapacity) {
  RecentJobs record(3);
  std::vector<uint64_t> ids;
  // Of jobs 0 to 4, a capacity of 3 keeps jobs 2, 3 and 4.
  for (int i = 0; i < 5; ++i) ids.push_back(record.begin({"src", "P", "job " + std::to_string(i), 1, {}}));
  // The oldest have left: ending one of them changes nothing and tells nobody.
  int told = 0;
  // Set after the begin() calls, so their start events are not counted; the ending of job 3 brings
  // told to 1.
  record.setListener([&](const std::string&, const json::object&) { ++told; });
  record.end(ids[0], true, "Printed successfully");
  EXPECT_EQ(told, 0);
  record.end(ids[3], false, "no paper");

  const std::vector<RecentJob> jobs = record.newestFirst();
  ASSERT_EQ(jobs.size(), 3u);
  EXPECT_EQ(jobs[0].what.name, "job 4");
  EXPECT_EQ(jobs[1].what.name, "job 3");
  EXPECT_EQ(jobs[1].result, "no paper");
  EXPECT_EQ(jobs[2].what.name, "job 2");
  EXPECT_EQ(told, 1);
}

TEST(RecentJobsTest, BoundsEveryTextAClientChooses) {
  RecentJobs record;
  // 1 << 20 is 1048576 bytes. The 64 bytes allowed above the limits leave room for the note
  // "[shortened from 1048576 bytes]", which takes 30.
  const std::string huge(1 << 20, 'n');
  RecentJobStart start{huge, huge, "line\nbreak\x1b[31m" + huge, 1, {}};
  for (int i = 0; i < 20; ++i) start.options.emplace_back(huge, huge);
  const uint64_t id = record.begin(std::move(start));
  record.end(id, false, huge);

  // A copy, because the vector it comes from is gone at the end of this statement.
  const RecentJob job = record.newestFirst().at(0);
  for (const std::string* text : {&job.what.source, &job.what.printer, &job.what.name}) {
    EXPECT_LT(text->size(), RecentJobs::kMaxTextBytes + 64);
    EXPECT_THAT(*text, HasSubstr("[shortened from"));
  }
  // The line break and the escape character are written out as visible text, which keeps the name
  // on one line.
  EXPECT_THAT(job.what.name, HasSubstr("line\\nbreak\\x1b[31m"));
  EXPECT_EQ(job.what.options.size(), RecentJobs::kMaxOptions);
  EXPECT_LT(job.what.options[0].second.size(), RecentJobs::kMaxTextBytes + 64);
  EXPECT_LT(job.result.size(), RecentJobs::kMaxResultBytes + 64);
  EXPECT_THAT(job.result, HasSubstr("[shortened from 1048576 bytes]"));
}

TEST(RecentJobsTest, TellsTheStartAndTheEndOfEveryJob) {
  RecentJobs record;
  std::vector<std::string> events;
  record.setListener([&](const std::string& event, const json::object& job) {
    events.push_back(event + " " + std::string(job.at("state").as_string()) + " " +
                     std::string(job.at("name").as_string()) + " " + json::serialize(job.at("durationMs")));
  });
  // begin() runs first because it supplies the id, so the start is told before the end.
  record.end(record.begin({"127.0.0.1:1", "PDF", "Label", 1, {}}), true, "Printed successfully");
  // A refusal is told as a start and an end too, so the listener gets a pair for it. It has no
  // name, hence the two spaces in events[2].
  record.refused("127.0.0.1:2", "Invalid request format");
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0], "job_started printing Label null");
  EXPECT_THAT(events[1], HasSubstr("job_finished printed Label "));
  EXPECT_THAT(events[1], Not(HasSubstr("null")));
  EXPECT_EQ(events[2], "job_started printing  null");
  EXPECT_THAT(events[3], HasSubstr("job_finished failed"));
}

// A page is a /Type entry with the value /Page, with or without a space between them; /Pages does
// not count, nor does its /Count number. When no page is found the result is empty rather than 0,
// because a compressed document may have pages that do not show.
TEST(RecentJobsTest, CountsThePagesADocumentShows) {
  const struct {
    const char* label;
    std::string document;
    std::optional<int64_t> pages;
  } cases[] = {
      {"one page", samplePdf("a"), 1},
      {"seven pages", samplePdf("a", 7), 7},
      {"tight spelling", "%PDF-1.4 <</Type/Page/Parent 2 0 R>> <</Type/Pages/Count 1>>", 1},
      {"at the very end", "%PDF-1.4 /Type /Page", 1},
      {"only the page tree", "%PDF-1.4 << /Type /Pages /Count 4 >>", std::nullopt},
      {"nothing to see", "%PDF-1.5 compressed", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(countPdfPages(c.document), c.pages) << c.label;
}

}  // namespace
}  // namespace tavenly
