// The operator's view of printers and jobs against the private scheduler of scripts/cups-rig.sh.
#include <cups/cups.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "bridge/bridge.h"
#include "platform/process.h"
#include "support/cups_rig.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "version.h"

namespace tavenly {
namespace {

using ::testing::HasSubstr;
using testing::lastJobTitled;
using testing::pdfPrinterOutput;
using testing::rigVariable;
using testing::runChecked;

// Each test has its own Bridge on an empty data directory, so the record of recent jobs starts
// empty and the tests can expect exactly one entry. temp_ is declared before bridge_, so the
// Bridge goes first, while its directory still exists.
class OperatorViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without the rig these tests are skipped and do not count as failed.
    if (rigVariable("CUPS_SERVER").empty()) GTEST_SKIP() << "the CUPS rig is not running";
    BridgeOptions options;
    options.dataDir = [this]() -> Result<std::filesystem::path> { return temp_.path() / "Tavenly"; };
    bridge_ = Bridge::NewBridge(std::move(options));
  }

  // Asks the Bridge anew on each call. A failed query also fails the test, while an unknown name
  // just gives nothing, so callers check the result before using it.
  std::optional<PrinterState> stateOf(const std::string& name) {
    Result<std::vector<PrinterState>> states = bridge_->GetPrinterStates();
    // The error is read only when there is one; a good result passes an empty text.
    EXPECT_TRUE(states.ok()) << (states ? "" : states.error());
    if (!states) return std::nullopt;
    for (const PrinterState& state : *states) {
      if (state.name == name) return state;
    }
    return std::nullopt;
  }

  testing::TempDir temp_;
  std::unique_ptr<Bridge> bridge_;
};

TEST_F(OperatorViewTest, TestPagePrintsOnThePdfPrinterAndEntersTheRecord) {
  Result<boost::json::object> caps = bridge_->GetPrinterCapabilities("PDF");
  ASSERT_TRUE(caps.ok()) << caps.error();
  const boost::json::value& paper = caps->at("defaultPaperSize");
  // When the printer names no default paper as a string, the page is expected to say A4.
  const std::string expectedPaper = paper.is_string() ? std::string(paper.get_string()) : "A4";

  const JobAnswer answer = bridge_->PrintTestPage("PDF");
  ASSERT_TRUE(answer.success) << answer.message;
  EXPECT_EQ(answer.message, "Printed successfully");

  const std::vector<RecentJob> jobs = bridge_->GetRecentJobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].what.source, "test page");
  EXPECT_EQ(jobs[0].what.printer, "PDF");
  EXPECT_EQ(jobs[0].pages, 1);
  EXPECT_EQ(jobs[0].state, "printed");

  const int id = lastJobTitled("PDF", "Brenn-Tavenly test page");
  ASSERT_GT(id, 0);
  std::optional<std::filesystem::path> output;
  // The job can be reported as printed before its output file is in place, so the test waits. The
  // assignment keeps the path for the check that follows.
  ASSERT_TRUE(testing::waitUntil([&] { return (output = pdfPrinterOutput(id)).has_value(); }));
  const std::string text = runChecked("pdftotext", {output->string(), "-"});
  EXPECT_THAT(text, HasSubstr("Brenn-Tavenly"));
  EXPECT_THAT(text, HasSubstr(std::string("Version: ") + kVersion));
  EXPECT_THAT(text, HasSubstr("Printer: PDF"));
  EXPECT_THAT(text, HasSubstr("Paper: " + expectedPaper));
  EXPECT_THAT(text, HasSubstr("Time: "));
}

// A failed test page enters the record too, and its entry carries the same text as the answer.
TEST_F(OperatorViewTest, ATestPageOnAnUnknownPrinterFailsWithItsReason) {
  const JobAnswer answer = bridge_->PrintTestPage("NoSuchQueue");
  EXPECT_FALSE(answer.success);
  EXPECT_THAT(answer.message, HasSubstr("NoSuchQueue"));
  const std::vector<RecentJob> jobs = bridge_->GetRecentJobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].state, "failed");
  EXPECT_EQ(jobs[0].result, answer.message);
}

TEST_F(OperatorViewTest, AStoppedQueueShowsStoppedWithTheSchedulersReason) {
  std::optional<PrinterState> before = stateOf("PAUSABLE");
  ASSERT_TRUE(before.has_value());
  EXPECT_EQ(before->state, "idle");
  EXPECT_TRUE(before->acceptingJobs);

  // Two separate switches: cupsdisable stops the printing, cupsreject the taking of new jobs. The
  // test needs both, for the state and for acceptingJobs. The same reason is given twice, so it
  // does not matter which one is shown.
  runChecked("cupsdisable", {"-r", "toner change by the operator", "PAUSABLE"});
  runChecked("cupsreject", {"-r", "toner change by the operator", "PAUSABLE"});
  // Captured between the stop and the restart and checked afterwards, so a failed check cannot
  // leave the queue stopped for the other tests.
  std::optional<PrinterState> stopped = stateOf("PAUSABLE");
  runChecked("cupsaccept", {"PAUSABLE"});
  runChecked("cupsenable", {"PAUSABLE"});
  ASSERT_TRUE(stopped.has_value());
  EXPECT_EQ(stopped->state, "stopped");
  EXPECT_EQ(stopped->reason, "toner change by the operator");
  EXPECT_FALSE(stopped->acceptingJobs);

  // A second query shows that the stopped state is not kept once the queue runs again.
  std::optional<PrinterState> after = stateOf("PAUSABLE");
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->state, "idle");
  // Every queue of the rig is listed.
  EXPECT_TRUE(stateOf("PDF").has_value());
}

}  // namespace
}  // namespace tavenly
