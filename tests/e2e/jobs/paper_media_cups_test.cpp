// Print requests through the platform back end on the private scheduler of
// scripts/cups-rig.sh: the paper detected from a document must reach the job as its media.
#include <cups/cups.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/json/parse.hpp>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "jobs/print_job_service.h"
#include "support/base64_encode.h"
#include "support/pdf_fixture.h"

namespace tavenly {
namespace {

using testing::encodeBase64;
using testing::samplePdf;

// Returns the "media" attribute of the job titled `title` on `printer`, or nothing when there
// is no such job or it has no media.
std::optional<std::string> jobMedia(const std::string& printer, const std::string& title) {
  // Waits at most 30 s (30000 ms) for the connection.
  http_t* http =
      httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, HTTP_ENCRYPTION_IF_REQUESTED, 1, 30000, nullptr);
  if (http == nullptr) {
    return std::nullopt;
  }
  cups_job_t* jobs = nullptr;
  // The 0 asks for the jobs of all users, and finished jobs are included because the job has
  // usually ended by the time the test looks.
  const int count = cupsGetJobs2(http, &jobs, printer.c_str(), 0, CUPS_WHICHJOBS_ALL);
  int jobId = 0;
  for (int i = 0; i < count; ++i) {
    // There is no break, so the last match in the list wins. The id is copied because the list is
    // freed before the second request; 0 means no match, since job ids start at 1.
    if (title == jobs[i].title) jobId = jobs[i].id;
  }
  cupsFreeJobs(count, jobs);
  std::optional<std::string> media;
  if (jobId != 0) {
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    const std::string uri = "ipp://localhost/jobs/" + std::to_string(jobId);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    // cupsDoRequest frees the request itself. It may give no response, which the lookup and
    // ippDelete below both accept, so media then stays empty.
    ipp_t* response = cupsDoRequest(http, request, "/");
    if (ipp_attribute_t* attribute = ippFindAttribute(response, "media", IPP_TAG_KEYWORD)) {
      // The string belongs to the response, so it is copied into `media` before the response is
      // deleted.
      media = ippGetString(attribute, 0, nullptr);
    }
    ippDelete(response);
  }
  httpClose(http);
  return media;
}

// The back end and the service under test log into the same list through record, so one check sees
// the lines of both. The lock lets a line arrive from another thread while the test reads.
class PaperMediaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* server = std::getenv("CUPS_SERVER");
    // A fatal failure in SetUp keeps the test body from running, so no test uses an unset
    // backend_.
    ASSERT_TRUE(server != nullptr && *server != '\0')
        << "CUPS_SERVER is not set: start the rig with scripts/cups-rig.sh start DIR and export what it prints "
           "(scripts/test.sh does this)";
    backend_ = makePlatformPrinterBackend([this](const std::string& line) { record(line); });
  }

  void record(const std::string& line) {
    std::lock_guard lock(mu_);
    logged_.push_back(line);
  }

  // Returns a copy, so the caller can search it without holding the lock.
  std::vector<std::string> logged() {
    std::lock_guard lock(mu_);
    return logged_;
  }

  std::unique_ptr<PrinterBackend> backend_;
  std::mutex mu_;
  std::vector<std::string> logged_;
};

struct MediaCase {
  const char* label;
  std::string mediaBox;
  const char* paperSize;  // as the request gives it
  const char* media;      // what the job must carry
};

TEST_F(PaperMediaTest, DetectedOrGivenPaperReachesTheJobAsItsMedia) {
  // Page boxes are in points, 72 to the inch: 612 by 792 is 8.5 by 11 inches, and 595 by 842 is
  // about 210 by 297 mm. The empty size and the blank one both count as not given, so the page
  // decides. In the last case the request asks for letter on an A4 page, and the request wins.
  const MediaCase cases[] = {
      {"a4-detected", "0 0 595 842", "", "iso_a4_210x297mm"},
      {"letter-detected", "0 0 612 792", " ", "na_letter_8.5x11in"},
      {"given-wins", "0 0 595 842", "letter", "na_letter_8.5x11in"},
  };
  PrintJobService processor(*backend_, [this](const std::string& line) { record(line); });
  for (const MediaCase& c : cases) {
    // The clock value keeps the titles apart, so jobMedia does not find the job of an earlier run.
    const std::string title = std::string("tavenly-e2e-") + c.label + "-" +
                              std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    // The request arrives as the endpoint decodes it, content as a data URL.
    const std::string message = R"({"printer": "FILE", "job": {"name": ")" + title + R"(", "copies": 1.0},)" +
                                R"( "paper": {"size": ")" + c.paperSize + R"("},)" +
                                R"( "content": "data:application/pdf;base64,)" +
                                encodeBase64(samplePdf(c.label, 1, c.mediaBox)) + R"("})";
    // The copies are written as 1.0 on purpose: in this mode a decimal with a whole value must
    // pass as a count.
    Result<PrintRequest> request = decodePrintRequest(boost::json::parse(message), NumberMode::WholeValue);
    ASSERT_TRUE(request.ok()) << request.error();

    JobAnswer outcome = processor.print(std::move(*request));

    EXPECT_EQ(outcome.message, "Printed successfully") << c.label;
    EXPECT_TRUE(outcome.success) << c.label;
    EXPECT_EQ(jobMedia("FILE", title), c.media) << c.label;
  }
  // Both lines come from the two cases without a given size.
  EXPECT_THAT(logged(), ::testing::Contains("Auto paper size detected: A4"));
  EXPECT_THAT(logged(), ::testing::Contains("Auto paper size detected: letter"));
}

// The answer counts finished copies against those asked for, 0 of 2 here, while the log names the
// copy that failed, counted from 1.
TEST_F(PaperMediaTest, FailedRunOnAnUnknownPrinterIsReportedWithItsCounts) {
  PrintJobService processor(*backend_, [this](const std::string& line) { record(line); });
  PrintRequest request;
  request.Printer = "NoSuchQueue";
  request.Job.Copies = 2;
  request.Content = encodeBase64(samplePdf("lost"));

  JobAnswer outcome = processor.print(request);

  EXPECT_FALSE(outcome.success);
  EXPECT_THAT(outcome.message, ::testing::StartsWith("Printed 0/2 copies. Error: "));
  EXPECT_THAT(logged(), ::testing::Contains(::testing::StartsWith("Print error (copy 1): ")));
}

TEST_F(PaperMediaTest, MoreCopiesThanThePrinterAllowsFailAtOnce) {
  PrintJobService processor(*backend_, [this](const std::string& line) { record(line); });
  // The limit is read from the queue, so the expected message follows the rig's setting and holds
  // no fixed number.
  const std::optional<int64_t> most = backend_->maxCopies("FILE");
  ASSERT_TRUE(most.has_value());
  PrintRequest request;
  request.Printer = "FILE";
  request.Job.Copies = 1000000000;
  // A billion copies with 1 ms between them would take over eleven days in pauses alone, so an
  // answer within 10 s shows that the request was refused up front.
  request.Job.IntervalMs = 1;
  request.Content = encodeBase64(samplePdf("too many"));
  const auto start = std::chrono::steady_clock::now();
  JobAnswer outcome = processor.print(request);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_FALSE(outcome.success);
  EXPECT_EQ(outcome.message, "Too many copies: 1000000000 asked, the printer allows at most " + std::to_string(*most));
  // No line starting with "Printing" means that not even the first copy was begun.
  EXPECT_THAT(logged(), ::testing::Not(::testing::Contains(::testing::StartsWith("Printing"))));
}

}  // namespace
}  // namespace tavenly
