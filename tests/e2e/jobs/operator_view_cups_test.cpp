// The operator's view of printers and jobs against the private scheduler of scripts/cups-rig.sh.
#include <cups/cups.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "bridge/bridge.h"
#include "platform/process.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "version.h"

namespace tavenly {
namespace {

using ::testing::HasSubstr;

std::string rigVariable(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

std::string run(const std::string& program, const std::vector<std::string>& args) {
  Result<ProcessOutput> out = runProcess(program, args);
  EXPECT_TRUE(out.ok()) << program << ": " << (out ? "" : out.error());
  if (!out) return {};
  EXPECT_EQ(out->exitCode, 0) << program << ": " << out->standardError;
  return out->standardOutput;
}

int lastJobTitled(const std::string& printer, const std::string& title) {
  cups_job_t* jobs = nullptr;
  const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, printer.c_str(), 0, CUPS_WHICHJOBS_ALL);
  int last = 0;
  for (int i = 0; i < count; ++i) {
    if (title == jobs[i].title && jobs[i].id > last) last = jobs[i].id;
  }
  cupsFreeJobs(count, jobs);
  return last;
}

std::optional<std::filesystem::path> pdfPrinterOutput(int id) {
  const std::string suffix = "job_" + std::to_string(id) + ".pdf";
  for (const auto& entry : std::filesystem::directory_iterator(rigVariable("TAVENLY_RIG_PDF_OUT"))) {
    const std::string name = entry.path().filename().string();
    if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      return entry.path();
    }
  }
  return std::nullopt;
}

class OperatorViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (rigVariable("CUPS_SERVER").empty()) GTEST_SKIP() << "the CUPS rig is not running";
    BridgeOptions options;
    options.dataDir = [this]() -> Result<std::filesystem::path> { return temp_.path() / "Tavenly"; };
    bridge_ = Bridge::NewBridge(std::move(options));
  }

  std::optional<PrinterState> stateOf(const std::string& name) {
    Result<std::vector<PrinterState>> states = bridge_->GetPrinterStates();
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
  ASSERT_TRUE(testing::waitUntil([&] { return (output = pdfPrinterOutput(id)).has_value(); }));
  const std::string text = run("pdftotext", {output->string(), "-"});
  EXPECT_THAT(text, HasSubstr("Brenn-Tavenly"));
  EXPECT_THAT(text, HasSubstr(std::string("Version: ") + kVersion));
  EXPECT_THAT(text, HasSubstr("Printer: PDF"));
  EXPECT_THAT(text, HasSubstr("Paper: " + expectedPaper));
  EXPECT_THAT(text, HasSubstr("Time: "));
}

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

  run("cupsdisable", {"-r", "toner change by the operator", "PAUSABLE"});
  run("cupsreject", {"-r", "toner change by the operator", "PAUSABLE"});
  std::optional<PrinterState> stopped = stateOf("PAUSABLE");
  run("cupsaccept", {"PAUSABLE"});
  run("cupsenable", {"PAUSABLE"});
  ASSERT_TRUE(stopped.has_value());
  EXPECT_EQ(stopped->state, "stopped");
  EXPECT_EQ(stopped->reason, "toner change by the operator");
  EXPECT_FALSE(stopped->acceptingJobs);

  std::optional<PrinterState> after = stateOf("PAUSABLE");
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->state, "idle");
  // Every queue of the rig is listed.
  EXPECT_TRUE(stateOf("PDF").has_value());
}

}  // namespace
}  // namespace tavenly
