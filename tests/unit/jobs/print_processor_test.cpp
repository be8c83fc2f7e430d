/*
 * Sends print requests through PrintRequestProcessor and compares what reaches the printer, the
 * client and the log. The fixture's process() builds a processor around three recorders: printer_
 * for backend calls, logged_ for log lines and pauses_ for waits, which are noted instead of
 * slept. The tests cover content checks, trimming, paper detection, the split of copies into runs,
 * and failures. Recorders keep growing over several process() calls, so the table tests clear
 * those they compare.
 */
#include "jobs/print_processor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "common/text.h"
#include "support/base64_encode.h"

namespace tavenly {
namespace {

using ::testing::ElementsAre;
using testing::encodeBase64;
using ::testing::IsEmpty;

// A4 is 210 by 297 mm; at 72 points to the inch of 25.4 mm that rounds to 595 by 842, the MediaBox
// given here.
const std::string kA4Pdf = "%PDF-1.4\n1 0 obj\n<< /Type /Page /MediaBox [0 0 595 842] >>\nendobj\n%%EOF\n";
// Has the PDF header but no MediaBox, so paper detection finds no size in it.
const std::string kPlainPdf = "%PDF-1.4\n%%EOF\n";

struct PrintCall {
  std::string printer;
  std::string jobName;
  std::string document;
  PrintOptions options;
};

// Records every run; fails the run whose number is `failOnRun` with `failure`.
class RecordingPrinter final : public PrinterBackend {
 public:
  // Counts from 1. The default 0 matches no run, since calls already holds the current run when
  // the two are compared.
  int failOnRun = 0;
  std::string failure = "printer 'Office' stopped: paused";
  std::vector<PrintCall> calls;

  Result<std::vector<PrinterInfo>> getPrintersPlatform() override { return fail("not used"); }
  Result<boost::json::object> getPrinterCapabilitiesPlatform(const std::string&) override { return fail("not used"); }
  Status printPDF(const std::string& printer, const std::string& jobName, std::string_view document,
                  const PrintOptions& options) override {
    // Recorded before the failure check, so a failed run counts in calls too. The document is
    // copied because the view need not outlive the call.
    calls.push_back({printer, jobName, std::string(document), options});
    if (static_cast<int>(calls.size()) == failOnRun) {
      return fail(failure);
    }
    return {};
  }
};

class ProcessPrintRequest : public ::testing::Test {
 protected:
  // With a new processor per call, only the fixture's state carries over; failOnRun therefore
  // counts runs since calls was last cleared, not runs of one request.
  PrintOutcome process(const PrintRequest& request) {
    PrintRequestProcessor processor(
        printer_, [this](const std::string& line) { logged_.push_back(line); },
        [this](std::chrono::milliseconds pause) { pauses_.push_back(pause.count()); });
    return processor.processPrintRequest(request);
  }

  static PrintRequest requestFor(const std::string& document) {
    PrintRequest request;
    request.Printer = "Office";
    request.Content = encodeBase64(document);
    return request;
  }

  RecordingPrinter printer_;
  std::vector<std::string> logged_;
  std::vector<int64_t> pauses_;
};

struct ContentCase {
  const char* label;
  std::string content;
  const char* message;
};

// The order of the checks shows in the messages: a lower-case data: prefix is cut off up to the
// first comma, line breaks are ignored, the rest must be padded Base64, and the decoded bytes must
// begin with %PDF. Empty content passes as Base64 and fails at the last check.
TEST_F(ProcessPrintRequest, UnwrapsDecodesAndChecksTheContent) {
  const std::string pdf = encodeBase64(kPlainPdf);
  std::string inLines = pdf;
  // The later offset goes first: after an insertion at 4, offset 8 would fall behind the seventh
  // Base64 character instead of the eighth.
  inLines.insert(8, "\r\n");
  inLines.insert(4, "\n");
  // The 15 bytes of kPlainPdf need no padding. One more leaves a single byte over, so the text
  // ends in two padding signs; removing one leaves 23 characters, not a multiple of four.
  std::string unpadded = encodeBase64(kPlainPdf + "x");
  ASSERT_EQ(unpadded.back(), '=');
  unpadded.pop_back();
  // With two commas, cutting at the first leaves "b," before the PDF text, and a comma is not a
  // Base64 character; cutting at the last would let it print.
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
    printer_.calls.clear();
    PrintRequest request = requestFor(kPlainPdf);
    request.Content = c.content;
    PrintOutcome outcome = process(request);
    EXPECT_EQ(outcome.message, c.message) << c.label;
    const bool printed = std::string(c.message) == "Printed successfully";
    EXPECT_EQ(outcome.error.ok(), printed) << c.label;
    ASSERT_EQ(printer_.calls.size(), printed ? 1U : 0U) << c.label;
    if (printed) {
      EXPECT_EQ(printer_.calls[0].document, kPlainPdf) << c.label;
    }
  }
}

// Besides the client's message, a refusal gives a short error and a log line. Both log lines are
// found at the end because logged_ is not cleared in between.
TEST_F(ProcessPrintRequest, BadContentGivesItsErrorAndLogLine) {
  PrintRequest request = requestFor(kPlainPdf);
  request.Content = "not base64!";
  PrintOutcome notBase64 = process(request);
  EXPECT_EQ(notBase64.error.error(), "invalid base64 content");

  request.Content = encodeBase64("plain text");
  PrintOutcome notPdf = process(request);
  EXPECT_EQ(notPdf.error.error(), "invalid pdf");

  EXPECT_THAT(logged_,
              ElementsAre("Error decoding Base64 content", "Content is not a valid PDF (missing %PDF header)"));
  EXPECT_THAT(endpointResponse(notPdf).Status, "error");
}

// Blanks, tabs and line breaks around the job name and the options are stripped, but the printer
// name reaches the backend exactly as sent. An arbitrary key does not keep the job from printing.
TEST_F(ProcessPrintRequest, PassesTrimmedOptionsAndTheUntrimmedPrinter) {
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

  PrintOutcome outcome = process(request);

  EXPECT_TRUE(outcome.error.ok());
  ASSERT_EQ(printer_.calls.size(), 1U);
  const PrintCall& call = printer_.calls[0];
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

// A size made of blanks counts as none, so the MediaBox decides. A given size is passed on in its
// own spelling, without a detection log line, although the document is A4.
TEST_F(ProcessPrintRequest, DetectsThePaperOnlyWhenNoneIsGiven) {
  PrintRequest request = requestFor(kA4Pdf);
  request.Paper.Size = " \t";
  process(request);
  request.Paper.Size = "letter";
  process(request);
  // A fresh request drops the size set above; detection then finds nothing, the paper stays empty
  // and the job still prints.
  request = requestFor(kPlainPdf);
  process(request);

  ASSERT_EQ(printer_.calls.size(), 3U);
  EXPECT_EQ(printer_.calls[0].options.paper, "A4");
  EXPECT_EQ(printer_.calls[1].options.paper, "letter");
  EXPECT_EQ(printer_.calls[2].options.paper, "");
  EXPECT_THAT(logged_, ElementsAre("Auto paper size detected: A4", "Print success", "Print success", "Print success"));
}

struct PlanCase {
  int64_t copies;
  int64_t intervalMs;
  size_t runs;
  int64_t copiesPerRun;
  std::vector<int64_t> pauses;
};

// One run per copy needs more than one copy and an interval above zero. 3 copies at 1000 ms give 3
// runs of 1 copy with 2 pauses, none after the last run; at -1000 ms they give one run of 3.
// Counts below one print one copy.
TEST_F(ProcessPrintRequest, PlansOneRunForAllCopiesOrOneRunPerCopy) {
  const PlanCase cases[] = {
      {0, 0, 1, 1, {}}, {-4, 0, 1, 1, {}},    {-4, 500, 1, 1, {}},           {1, 1000, 1, 1, {}},
      {3, 0, 1, 3, {}}, {3, -1000, 1, 3, {}}, {3, 1000, 3, 1, {1000, 1000}},
  };
  for (const PlanCase& c : cases) {
    printer_.calls.clear();
    pauses_.clear();
    PrintRequest request = requestFor(kPlainPdf);
    request.Job.Copies = c.copies;
    request.Job.IntervalMs = c.intervalMs;
    PrintOutcome outcome = process(request);
    EXPECT_EQ(outcome.message, "Printed successfully");
    ASSERT_EQ(printer_.calls.size(), c.runs) << c.copies << " every " << c.intervalMs;
    for (const PrintCall& call : printer_.calls) {
      EXPECT_EQ(call.options.copies, c.copiesPerRun) << c.copies << " every " << c.intervalMs;
    }
    EXPECT_EQ(pauses_, c.pauses) << c.copies << " every " << c.intervalMs;
  }
}

// Run 1 prints, the 1000 ms pause follows and run 2 fails. The third run and the second pause are
// dropped, and 1 of 3 copies is reported as printed.
TEST_F(ProcessPrintRequest, StopsAtTheFailedRunAndCountsWhatPrinted) {
  PrintRequest request = requestFor(kPlainPdf);
  request.Job.Copies = 3;
  request.Job.IntervalMs = 1000;
  printer_.failOnRun = 2;

  PrintOutcome outcome = process(request);

  EXPECT_EQ(outcome.message, "Printed 1/3 copies. Error: printer 'Office' stopped: paused");
  EXPECT_EQ(outcome.error.error(), "print failed");
  EXPECT_EQ(printer_.calls.size(), 2U);
  EXPECT_EQ(pauses_, (std::vector<int64_t>{1000}));
  EXPECT_THAT(logged_, ElementsAre("Print error (copy 2): printer 'Office' stopped: paused",
                                   "Printed 1/3 copies. Error: printer 'Office' stopped: paused"));
  Response response = endpointResponse(outcome);
  EXPECT_EQ(response.Status, "error");
  EXPECT_EQ(response.Message, outcome.message);
}

// Without an interval the 3 copies share one run, so its failure counts none of them as printed;
// the log says copy 1 because it was the first run.
TEST_F(ProcessPrintRequest, AFailedSingleRunPrintedNoCopies) {
  PrintRequest request = requestFor(kPlainPdf);
  request.Job.Copies = 3;
  printer_.failOnRun = 1;
  printer_.failure = "job 12 aborted";

  PrintOutcome outcome = process(request);

  EXPECT_EQ(outcome.message, "Printed 0/3 copies. Error: job 12 aborted");
  EXPECT_FALSE(outcome.error.ok());
  EXPECT_THAT(pauses_, IsEmpty());
  EXPECT_THAT(logged_,
              ElementsAre("Print error (copy 1): job 12 aborted", "Printed 0/3 copies. Error: job 12 aborted"));
}

// A raw line break in the failure text would split the log entry and make its second half read
// like a success. The log shows a backslash and the letter n instead.
TEST_F(ProcessPrintRequest, ErrorsCannotForgeLogLines) {
  PrintRequest request = requestFor(kPlainPdf);
  printer_.failOnRun = 1;
  printer_.failure = "printer 'X\n[10:00:00] Print success' not found";

  PrintOutcome outcome = process(request);

  // The client is told the error as it is; the log gets it on one line.
  EXPECT_EQ(outcome.message, "Printed 0/1 copies. Error: printer 'X\n[10:00:00] Print success' not found");
  EXPECT_THAT(logged_, ElementsAre("Print error (copy 1): printer 'X\\n[10:00:00] Print success' not found",
                                   "Printed 0/1 copies. Error: printer 'X\\n[10:00:00] Print success' not found"));
}

// Blank candidates are passed over and the winner comes back trimmed; with none left, or an empty
// list, the result is an empty string.
TEST(FirstNonEmpty, ReturnsTheFirstTextThatIsNotBlankTrimmed) {
  EXPECT_EQ(firstNonEmpty({" \t", "\n A4 \r", "letter"}), "A4");
  EXPECT_EQ(firstNonEmpty({"", "  "}), "");
  EXPECT_EQ(firstNonEmpty({}), "");
}

}  // namespace
}  // namespace tavenly
