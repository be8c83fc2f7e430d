// The CUPS back end against the private scheduler of scripts/cups-rig.sh.
#include <cups/cups.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/process.h"
#include "printing/cups_backend_cups.h"
#include "support/cups_rig.h"
#include "support/pdf_fixture.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace tavenly {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::lastJobTitled;
using testing::pdfPrinterOutput;
using testing::rigVariable;
using testing::runChecked;
using ::testing::StartsWith;

// Leaves out empty lines, so "a\n\nb\n" gives "a" and "b" and the final line break adds nothing.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

// The clock value makes each title its own, which findJob relies on: it looks jobs up by title
// among all that the scheduler remembers.
std::string uniqueJobName(const std::string& what) {
  return "tavenly-e2e-" + what + "-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

// Returns the attributes of the job titled `title` on `printer`, or nothing when there is none.
struct JobRecord {
  int id = 0;
  // The scheduler's job state as a number, compared with the IPP_JSTATE constants.
  int state = 0;
  std::map<std::string, std::string> attributes;  // name -> values as ippAttributeString writes them
};

// Works in two steps, because the job list has no full attributes: it finds the id and state by
// title, then asks for that job's attributes. When the second request gets no response, the record
// comes back with an empty map.
std::optional<JobRecord> findJob(const std::string& printer, const std::string& title) {
  http_t* http =
      httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, HTTP_ENCRYPTION_IF_REQUESTED, 1, 30000, nullptr);
  if (http == nullptr) return std::nullopt;
  cups_job_t* jobs = nullptr;
  // Asks for the jobs of all users and includes finished ones; most tests look after the job has
  // ended.
  const int count = cupsGetJobs2(http, &jobs, printer.c_str(), 0, CUPS_WHICHJOBS_ALL);
  std::optional<JobRecord> found;
  for (int i = 0; i < count; ++i) {
    // The number and state are copied out before the list is freed. With equal titles the last one
    // listed wins.
    if (title == jobs[i].title) found = JobRecord{jobs[i].id, static_cast<int>(jobs[i].state), {}};
  }
  cupsFreeJobs(count, jobs);
  if (found) {
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    const std::string uri = "ipp://localhost/jobs/" + std::to_string(found->id);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    // cupsDoRequest frees the request, so only the response is deleted here.
    ipp_t* response = cupsDoRequest(http, request, "/");
    for (ipp_attribute_t* a = ippFirstAttribute(response); a != nullptr; a = ippNextAttribute(response)) {
      // Attributes without a name are the separators between groups.
      if (ippGetName(a) == nullptr) continue;
      char text[4096];
      // A value longer than the buffer is cut; the values compared in these tests are far shorter.
      ippAttributeString(a, text, sizeof text);
      found->attributes[ippGetName(a)] = text;
    }
    ippDelete(response);
  }
  httpClose(http);
  return found;
}

// Returns whether the first page of `pdf` shows wider than tall: its size with its rotation.
bool showsLandscape(const std::filesystem::path& pdf) {
  double width = 0;
  double height = 0;
  int rotation = 0;
  // pdfinfo prints one fact per line, such as "Page size: 595 x 842 pts". A space in the scan
  // pattern matches a run of spaces, so the column padding does not matter.
  for (const std::string& line : lines(runChecked("pdfinfo", {pdf.string()}))) {
    if (line.rfind("Page size:", 0) == 0) std::sscanf(line.c_str(), "Page size: %lf x %lf", &width, &height);
    if (line.rfind("Page rot:", 0) == 0) std::sscanf(line.c_str(), "Page rot: %d", &rotation);
  }
  // Fails when no page size was found, which would otherwise pass for a portrait page.
  EXPECT_GT(width, 0) << pdf;
  // A quarter turn swaps the sides: a 595 by 842 page with rotation 90 shows 842 wide and counts
  // as landscape. With rotation 180 the sides stay as they are.
  const bool turned = rotation % 180 != 0;
  return turned ? height > width : width > height;
}

// Gives each test a back end of its own whose log lines land in logged_. The list starts empty, so
// tests can check that a print logged exactly one line.
class CupsPrintingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Unset means a failure here and not a skip, and the test body does not run.
    ASSERT_FALSE(rigVariable("CUPS_SERVER").empty())
        << "CUPS_SERVER is not set: start the rig with scripts/cups-rig.sh start DIR and export what it prints "
           "(scripts/test.sh does this)";
    CupsBackendOptions options;
    backend_ = makeCupsPrinterBackend(
        [this](const std::string& line) {
          std::lock_guard lock(mu_);
          logged_.push_back(line);
        },
        options);
  }

  std::vector<std::string> logged() {
    std::lock_guard lock(mu_);
    return logged_;
  }

  testing::TempDir temp_;
  std::unique_ptr<PrinterBackend> backend_;
  std::mutex mu_;
  std::vector<std::string> logged_;
};

TEST_F(CupsPrintingTest, ListsTheSchedulersQueuesInItsOrderWithTheDefaultFlagged) {
  Result<std::vector<PrinterInfo>> printers = backend_->getPrintersPlatform();
  ASSERT_TRUE(printers.ok()) << printers.error();

  std::vector<std::string> names;
  std::vector<std::string> defaults;
  for (const PrinterInfo& printer : *printers) {
    names.push_back(printer.name);
    if (printer.isDefault) defaults.push_back(printer.name);
  }
  // The whole lists are compared, so a missing queue, an additional one or a different order
  // fails.
  EXPECT_EQ(names, lines(runChecked("lpstat", {"-e"})));
  // "system default destination: PDF"
  const std::string systemDefault = runChecked("lpstat", {"-d"});
  // Exactly one queue may carry the default flag. The lpstat answer below confirms that the
  // scheduler names the same one.
  ASSERT_THAT(defaults, ElementsAre("PDF"));
  EXPECT_THAT(systemDefault, HasSubstr(": PDF"));
}

TEST_F(CupsPrintingTest, AnUnreachableSchedulerGivesAShortErrorNamingIt) {
  // libcups keeps its server per thread; a thread of its own leaves the other tests' setting alone.
  std::optional<Result<std::vector<PrinterInfo>>> printers;
  std::optional<Status> printed;
  std::thread elsewhere([&] {
    // A path that starts with a slash is taken as a domain socket. Nothing listens there, so both
    // calls below fail to connect.
    cupsSetServer((temp_.path() / "no-scheduler.sock").c_str());
    printers = backend_->getPrintersPlatform();
    printed = backend_->printPDF("PDF", "", testing::samplePdf("nowhere"), PrintOptions{});
  });
  // The results are read only after the join, when the thread has finished writing them.
  elsewhere.join();
  // Listing and printing must give the same text, with nothing added by either.
  const std::string expected = "cannot reach the print system at " + (temp_.path() / "no-scheduler.sock").string();
  ASSERT_FALSE(printers->ok());
  EXPECT_EQ(printers->error(), expected);
  ASSERT_FALSE(printed->ok());
  EXPECT_EQ(printed->error(), expected);
}

TEST_F(CupsPrintingTest, CapabilitiesCarryTheMembersPagesUseOnEveryPlatform) {
  // The spaces around the name are part of the test: the answer must carry the trimmed name.
  Result<boost::json::object> caps = backend_->getPrinterCapabilitiesPlatform("  PDF ");
  ASSERT_TRUE(caps.ok()) << caps.error();
  for (const char* member : {"name", "defaultPaperSize", "printerPaperNames", "paperSizes", "colorSupported",
                             "duplexSupported", "driverName", "portName", "printProcessor", "deviceId", "config"}) {
    EXPECT_TRUE(caps->contains(member)) << member;
  }
  EXPECT_EQ(caps->at("name"), "PDF");
  EXPECT_EQ(caps->at("colorSupported"), true);
  EXPECT_EQ(caps->at("duplexSupported"), false);
  EXPECT_EQ(caps->at("defaultPaperSize"), "A4");
  EXPECT_THAT(caps->at("driverName").as_string().c_str(), HasSubstr("CUPS-PDF"));
  EXPECT_THAT(caps->at("portName").as_string().c_str(), StartsWith("tavenly-pdf:/"));
  EXPECT_TRUE(caps->at("printerPaperNames").as_array().size() > 3);
  // Papers appear under two names: the printer's own, such as "Letter", in printerPaperNames, and
  // the standard media names, such as "iso_a4_210x297mm", in paperSizes.
  EXPECT_THAT(caps->at("printerPaperNames").as_array(), Contains(boost::json::value("Letter")));
  EXPECT_THAT(caps->at("paperSizes").as_array(), Contains(boost::json::value("iso_a4_210x297mm")));
  EXPECT_THAT(caps->at("colorModes").as_array(), Contains(boost::json::value("monochrome")));

  const boost::json::object& config = caps->at("config").as_object();
  for (const char* member : {"paperSize", "orientation", "color", "duplex", "copies"}) {
    EXPECT_TRUE(config.contains(member)) << member;
  }
  EXPECT_EQ(config.at("paperSize"), "A4");
  EXPECT_EQ(config.at("color"), 2);
  EXPECT_EQ(config.at("duplex"), false);
  EXPECT_EQ(config.at("copies"), 1);
}

// A no-break space, an ideographic space and an em space, partly mixed with ASCII white space.
// Trimming that knows only ASCII would leave them on the name, and the queue would not be found.
TEST_F(CupsPrintingTest, CapabilitiesTrimUnicodeWhiteSpaceAroundTheName) {
  for (const char* name : {"\u00A0PDF\u00A0", "\u3000PDF\n", "\u2003 PDF"}) {
    Result<boost::json::object> caps = backend_->getPrinterCapabilitiesPlatform(name);
    ASSERT_TRUE(caps.ok()) << caps.error();
    EXPECT_EQ(caps->at("name"), "PDF");
  }
}

TEST_F(CupsPrintingTest, CapabilitiesOfAnUnknownOrBlankPrinterFailAtOnce) {
  Result<boost::json::object> unknown = backend_->getPrinterCapabilitiesPlatform("NoSuchPrinter");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "get printer capabilities failed: printer \"NoSuchPrinter\" not found");

  // Dots and a slash must count as part of the name. The answer quotes them unchanged, as for any
  // other unknown printer.
  Result<boost::json::object> hostile = backend_->getPrinterCapabilitiesPlatform("../admin");
  ASSERT_FALSE(hostile.ok());
  EXPECT_EQ(hostile.error(), "get printer capabilities failed: printer \"../admin\" not found");

  // Nothing is left after trimming, so the message is about the empty name and not about a printer
  // that was not found.
  Result<boost::json::object> blank = backend_->getPrinterCapabilitiesPlatform("  ");
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error(), "printer name is empty");
}

TEST_F(CupsPrintingTest, PrintsOnTheCupsPdfPrinterAndTheOutputHoldsTheText) {
  const std::string jobName = uniqueJobName("text");
  // printPDF returns when the job has ended, so the state can be checked right after it without
  // waiting.
  Status printed = backend_->printPDF("PDF", jobName, testing::samplePdf("Tavenly e2e check"), PrintOptions{});
  ASSERT_TRUE(printed.ok()) << printed.error();

  std::optional<JobRecord> job = findJob("PDF", jobName);
  ASSERT_TRUE(job.has_value());
  EXPECT_EQ(job->state, IPP_JSTATE_COMPLETED);

  std::optional<std::filesystem::path> output = pdfPrinterOutput(job->id);
  ASSERT_TRUE(output.has_value()) << "no cups-pdf output of job " << job->id;
  // Reading the text back from the output shows that the document was really printed and not just
  // accepted.
  EXPECT_THAT(runChecked("pdftotext", {output->string(), "-"}), HasSubstr("Tavenly e2e check page 1"));

  const std::vector<std::string> log = logged();
  // One print gives one line. The byte count in the middle is left open, since only the parts
  // around it matter here.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_THAT(log[0], AllOf(StartsWith("Printing job '" + jobName + "': PDF of "), HasSubstr(" bytes to PDF")));
}

TEST_F(CupsPrintingTest, OrientationTurnsThePageAsSumatraPdfDoesWithItsTextWhole) {
  // A landscape request once came out upside down (shown unturned) on the PDF printer, and a
  // page turned without fitting lost its text.
  struct Case {
    std::string orientation;
    std::string mediaBox;
    bool landscape;
  };
  // The second case is already wide and must stay so, the third is a wide page turned upright, and
  // the last, with no orientation given, keeps its shape.
  const Case cases[] = {
      {"landscape", "0 0 595 842", true},
      {"landscape", "0 0 842 595", true},
      {"portrait", "0 0 842 595", false},
      {"", "0 0 595 842", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.orientation + " " + c.mediaBox);
    const std::string jobName = uniqueJobName("orientation");
    // The distance from the start of the array is the case's index, so the pages say "Turned 0" to
    // "Turned 3" and one case cannot pass with the output of another.
    const std::string marker = "Turned " + std::to_string(&c - cases);
    PrintOptions options;
    options.orientation = c.orientation;
    Status printed = backend_->printPDF("PDF", jobName, testing::samplePdf(marker, 1, c.mediaBox), options);
    ASSERT_TRUE(printed.ok()) << printed.error();
    std::optional<JobRecord> job = findJob("PDF", jobName);
    ASSERT_TRUE(job.has_value());
    std::optional<std::filesystem::path> output = pdfPrinterOutput(job->id);
    ASSERT_TRUE(output.has_value()) << "no cups-pdf output of job " << job->id;
    EXPECT_EQ(showsLandscape(*output), c.landscape);
    // Checked in addition to the shape, because a turned page can have the right size and still
    // have lost its text off the edge.
    EXPECT_THAT(runChecked("pdftotext", {output->string(), "-"}), HasSubstr(marker + " page 1"));
  }
}

TEST_F(CupsPrintingTest, AnUnnamedJobGoesFromMemoryWithTheProgramsTitle) {
  const std::string document = testing::samplePdf("unnamed");
  // The title is the same for all unnamed jobs, so finding one proves nothing by itself. Job ids
  // rise, so a higher id than before shows that this run made a new job.
  const int before = lastJobTitled("FILE", "tavenly.pdf");
  Status printed = backend_->printPDF("FILE", "", document, PrintOptions{});
  ASSERT_TRUE(printed.ok()) << printed.error();
  const std::vector<std::string> log = logged();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "Printing PDF file: PDF of " + std::to_string(document.size()) + " bytes to FILE");
  EXPECT_GT(lastJobTitled("FILE", "tavenly.pdf"), before);
}

TEST_F(CupsPrintingTest, AStopLeavesTheFollowedJobToThePrintSystem) {
  runChecked("cupsdisable", {"PAUSABLE"});
  runChecked("cupsenable", {"PAUSABLE"});
  // Held jobs stay pending until released: the run follows a job that does not end by itself.
  const std::string jobName = uniqueJobName("left");
  PrintOptions options;
  // Submitting and following are separate calls here, unlike in printPDF, so the job can be put on
  // hold between them.
  Result<std::unique_ptr<SubmittedJob>> job =
      backend_->submitPDF("PAUSABLE", jobName, testing::samplePdf("left"), options);
  ASSERT_TRUE(job.ok()) << job.error();
  std::optional<JobRecord> submitted = findJob("PAUSABLE", jobName);
  ASSERT_TRUE(submitted.has_value());
  // Holds the job by its id. Without this it could finish by itself, and follow would return for
  // that reason and not because of the stop.
  runChecked("lp", {"-i", std::to_string(submitted->id), "-H", "hold"});
  std::stop_source stop;
  // follow blocks this thread, so the stop has to come from another one, 300 ms later.
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop.request_stop();
  });
  const auto start = std::chrono::steady_clock::now();
  Status followed = (*job)->follow(stop.get_token());
  stopper.join();
  // With the stop requested after about 0.3 s, follow has some 1.7 s left to notice it and return.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  ASSERT_FALSE(followed.ok());
  // The kind lets a caller tell a requested stop from a print that failed.
  EXPECT_EQ(followed.errorKind(), ErrorKind::stopped);
  std::optional<JobRecord> after = findJob("PAUSABLE", jobName);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->state, IPP_JSTATE_HELD) << "a stop must not cancel the job";
  // A held job does not leave by itself, so the test removes it from the shared queue.
  runChecked("cancel", {std::to_string(submitted->id)});
}

TEST_F(CupsPrintingTest, TheCopiesLimitComesFromThePrinter) {
  const std::optional<int64_t> most = backend_->maxCopies("FILE");
  ASSERT_TRUE(most.has_value());
  EXPECT_GE(*most, 1);
  // An unknown printer gives no limit at all, not a limit of 0.
  EXPECT_FALSE(backend_->maxCopies("NoSuchPrinter").has_value());
}

// Sets each option in the program's own words and reads back the job's attributes, which hold the
// standard ones: "long-edge" becomes "two-sided-long-edge" and "Grayscale" becomes "monochrome".
TEST_F(CupsPrintingTest, OptionsReachTheJob) {
  const std::string jobName = uniqueJobName("options");
  PrintOptions options;
  options.copies = 2;
  options.sidesMode = "long-edge";
  options.paper = "Letter";
  options.pageRange = "1-2,4";
  options.colorMode = "Grayscale";
  options.orientation = "landscape";
  // The document has four pages, so page 4 of the range exists.
  Status printed = backend_->printPDF("FILE", jobName, testing::samplePdf("options", 4), options);
  ASSERT_TRUE(printed.ok()) << printed.error();

  std::optional<JobRecord> job = findJob("FILE", jobName);
  ASSERT_TRUE(job.has_value());
  EXPECT_EQ(job->attributes["copies"], "2");
  EXPECT_EQ(job->attributes["sides"], "two-sided-long-edge");
  EXPECT_EQ(job->attributes["media"], "na_letter_8.5x11in");
  // IPP ranges have a lower and an upper bound, so the single page 4 is read back as "4-4".
  EXPECT_EQ(job->attributes["page-ranges"], "1-2,4-4");
  EXPECT_EQ(job->attributes["print-color-mode"], "monochrome");
  EXPECT_EQ(job->attributes["orientation-requested"], "landscape");
  EXPECT_EQ(job->attributes["job-name"], jobName);
}

TEST_F(CupsPrintingTest, AStoppedPrinterFailsWithItsReasonAndTheJobIsCancelled) {
  // A disabled queue still accepts jobs, so the job is created first and the failure comes from
  // following it.
  runChecked("cupsdisable", {"PAUSABLE"});
  const std::string jobName = uniqueJobName("stopped");
  Status printed = backend_->printPDF("PAUSABLE", jobName, testing::samplePdf("stopped"), PrintOptions{});
  // Comes before the checks, so a failed one does not leave the queue stopped for later tests.
  runChecked("cupsenable", {"PAUSABLE"});

  ASSERT_FALSE(printed.ok());
  EXPECT_EQ(printed.error(), "print job failed: printer stopped, paused");
  std::optional<JobRecord> job = findJob("PAUSABLE", jobName);
  ASSERT_TRUE(job.has_value());
  EXPECT_EQ(job->state, IPP_JSTATE_CANCELED) << "a job given up on must not print once the printer resumes";
}

TEST_F(CupsPrintingTest, AJobWhoseFilterFailsEndsAtOnceAndIsCancelled) {
  // Starts like a PDF, so it is submitted, but no filter can read it: the scheduler stops the job.
  const std::string jobName = uniqueJobName("broken");
  // The error text is checked only by its start; what follows is the reason given for this job.
  Status printed = backend_->printPDF("PAUSABLE", jobName, "%PDF-1.4\nthis is no document\n", PrintOptions{});
  ASSERT_FALSE(printed.ok());
  EXPECT_THAT(printed.error(), StartsWith("print job failed: "));
  std::optional<JobRecord> job = findJob("PAUSABLE", jobName);
  ASSERT_TRUE(job.has_value());
  // Both ends are accepted, because the scheduler may abort the job by itself before a cancel
  // reaches it.
  EXPECT_TRUE(job->state == IPP_JSTATE_CANCELED || job->state == IPP_JSTATE_ABORTED) << job->state;
}

// The two messages differ: an unknown name is quoted back, while an empty one is reported as
// empty.
TEST_F(CupsPrintingTest, AnUnknownOrEmptyPrinterFailsAtOnceNamingIt) {
  Status unknown = backend_->printPDF("NoSuchPrinter", "x", testing::samplePdf("unknown"), PrintOptions{});
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "printer \"NoSuchPrinter\" not found");

  Status empty = backend_->printPDF("", "x", testing::samplePdf("empty"), PrintOptions{});
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error(), "printer name is empty");
}

// A queue of this test alone, removed at the end, so other tests' queues stay as they are.
class TemporaryQueue {
 public:
  // The device discards what is printed. The -E must follow -p, where it enables the queue and
  // makes it accept jobs; before -p, lpadmin reads it as a wish for encryption. The caller's
  // options come last.
  TemporaryQueue(std::string name, const std::vector<std::string>& options) : name_(std::move(name)) {
    std::vector<std::string> args{"-p", name_, "-v", "file:///dev/null", "-E"};
    args.insert(args.end(), options.begin(), options.end());
    runChecked("lpadmin", args);
  }
  // Also runs when a failed assertion leaves the test early, so the queue does not outlive the
  // test.
  ~TemporaryQueue() { runChecked("lpadmin", {"-x", name_}); }
  // A copy would remove the same queue a second time.
  TemporaryQueue(const TemporaryQueue&) = delete;
  TemporaryQueue& operator=(const TemporaryQueue&) = delete;
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

TEST_F(CupsPrintingTest, AQueueNameWithAPercentSignWorks) {
  // "%2F" is the escaped form of a slash. If the name went into a URI unescaped, it would be
  // decoded to "Office/" and a different queue asked for. The process id keeps runs on the same
  // scheduler apart.
  TemporaryQueue queue("Office%2F" + std::to_string(::getpid()), {});
  Result<boost::json::object> caps = backend_->getPrinterCapabilitiesPlatform(queue.name());
  ASSERT_TRUE(caps.ok()) << caps.error();
  EXPECT_EQ(caps->at("name").as_string(), queue.name());

  const std::string jobName = uniqueJobName("percent");
  Status printed = backend_->printPDF(queue.name(), jobName, testing::samplePdf("percent"), PrintOptions{});
  ASSERT_TRUE(printed.ok()) << printed.error();
  std::optional<JobRecord> job = findJob(queue.name(), jobName);
  ASSERT_TRUE(job.has_value());
  EXPECT_EQ(job->state, IPP_JSTATE_COMPLETED);
}

// A job purged from the scheduler's history while it is followed (history off, MaxJobs reached,
// an administrator's purge) has left the queue: it counts as completed instead of waiting five
// minutes for a job the scheduler will never mention again.
TEST_F(CupsPrintingTest, AJobPurgedWhileFollowedCountsAsCompleted) {
  // Jobs on this queue are held on arrival and never start, so printPDF is still following when
  // the purge comes.
  TemporaryQueue queue("HELD" + std::to_string(::getpid()), {"-o", "job-hold-until-default=indefinite"});
  const std::string jobName = uniqueJobName("purged");
  // Atomic because the administrator thread writes it. It tells a real purge from a wait that ran
  // out.
  std::atomic<bool> purged = false;
  // printPDF does not return while the job is held, so the purge has to come from a second thread,
  // started beforehand.
  std::thread administrator([&] {
    // Once the job waits on hold, purge every job of the queue.
    if (testing::waitUntil([&] { return findJob(queue.name(), jobName).has_value(); }, std::chrono::seconds(15),
                           std::chrono::milliseconds(50))) {
      // The -a takes all jobs of the queue, and -x removes them from the history too, where a
      // plain cancel would leave a cancelled job to be found.
      runChecked("cancel", {"-a", "-x", queue.name()});
      purged = true;
    }
  });
  const auto start = std::chrono::steady_clock::now();
  Status printed = backend_->printPDF(queue.name(), jobName, testing::samplePdf("purged"), PrintOptions{});
  // Joined before the first assertion: a fatal one returns from the test, and destroying a thread
  // that is still joinable ends the whole program.
  administrator.join();
  ASSERT_TRUE(purged);
  EXPECT_TRUE(printed.ok()) << printed.error();
  // 30 s covers the search of up to 15 s and stays far below the five minutes of waiting.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  // Confirms that the job is gone from the history as well, so the success above was not read from
  // a finished job.
  EXPECT_FALSE(findJob(queue.name(), jobName).has_value());
}

}  // namespace
}  // namespace tavenly
