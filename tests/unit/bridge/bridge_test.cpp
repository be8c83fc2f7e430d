/*
 * Exercises a Bridge built from BridgeOptions: its daily log file, its count and logger callbacks,
 * the poster that can carry them, and its printer queries. The options supply the data directory,
 * clock and printer, so results do not depend on the machine. Each test builds its own bridge and
 * sets callbacks before the calls that should reach them.
 */
#include "bridge/bridge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/clock.h"
#include "support/fake_printer.h"
#include "support/temp_dir.h"

namespace tavenly {
namespace {

using testing::FakePrinter;
using testing::localTimePoint;
using testing::readFile;
using testing::TempDir;

class BridgeTest : public ::testing::Test {
 protected:
  // The fixed clock makes the log name 20261215.txt and the stamp 08:00:00, which tests compare
  // literally. The dataDir function captures this, so a bridge must not outlive its fixture. No
  // poster is set, and the tests rely on callbacks having run by the time Log or updateClientCount
  // returns.
  std::unique_ptr<Bridge> makeBridge() {
    BridgeOptions options;
    options.dataDir = [this]() -> Result<std::filesystem::path> { return temp_.path() / "Tavenly"; };
    options.clock = [when = localTimePoint(2026, 12, 15, 8, 0, 0)] { return when; };
    options.printer = printer_;
    return Bridge::NewBridge(std::move(options));
  }

  TempDir temp_;
  // Shared with the bridge, so a test can change the answers after construction and read back
  // which printer was asked for.
  std::shared_ptr<FakePrinter> printer_ = std::make_shared<FakePrinter>();
};

TEST_F(BridgeTest, NewBridgeCreatesTodaysLogAndServesNothingYet) {
  auto bridge = makeBridge();
  EXPECT_EQ(bridge->endpointPort(), 0);
  EXPECT_EQ(readFile(temp_.path() / "Tavenly" / "logs" / "20261215.txt"), "");
}

TEST_F(BridgeTest, CountCallbackHearsEachNewCount) {
  auto bridge = makeBridge();
  std::vector<int64_t> heard;
  bridge->SetCountCallback([&](int64_t count) { heard.push_back(count); });
  bridge->updateClientCount(+1);
  bridge->updateClientCount(-1);
  // The callback gets the new total, not the step: +1 from 0 is heard as 1, then -1 as 0.
  EXPECT_EQ(heard, (std::vector<int64_t>{1, 0}));
  // Without a callback the count still changes.
  bridge->SetCountCallback(nullptr);
  bridge->updateClientCount(+1);
  // Setting a callback reports nothing by itself. The unheard step made the count 1, so the next
  // one is heard as 2.
  bridge->SetCountCallback([&](int64_t count) { heard.push_back(count); });
  bridge->updateClientCount(+1);
  EXPECT_EQ(heard, (std::vector<int64_t>{1, 0, 2}));
}

TEST_F(BridgeTest, LoggerReceivesTheMessageWithoutTime) {
  auto bridge = makeBridge();
  std::vector<std::string> heard;
  bridge->SetLogger([&](const std::string& message) { heard.push_back(message); });
  bridge->Log("hello");
  EXPECT_EQ(heard, std::vector<std::string>{"hello"});
  // Only the file line carries the time and the newline; the logger above got the bare text.
  EXPECT_EQ(readFile(temp_.path() / "Tavenly" / "logs" / "20261215.txt"), "[08:00:00] hello\n");
  // A new logger replaces the old one.
  std::vector<std::string> later;
  bridge->SetLogger([&](const std::string& message) { later.push_back(message); });
  bridge->Log("again");
  EXPECT_EQ(heard, std::vector<std::string>{"hello"});
  EXPECT_EQ(later, std::vector<std::string>{"again"});
}

TEST_F(BridgeTest, EventsGoThroughTheInjectedPoster) {
  std::vector<std::function<void()>> queued;
  // Built by hand because makeBridge sets no poster. The clock can stay unset, as nothing here
  // checks a date or time.
  BridgeOptions options;
  options.dataDir = [this]() -> Result<std::filesystem::path> { return temp_.path() / "Tavenly"; };
  options.printer = printer_;
  options.events = [&](std::function<void()> event) { queued.push_back(std::move(event)); };
  auto bridge = Bridge::NewBridge(std::move(options));
  std::vector<std::string> heard;
  bridge->SetLogger([&](const std::string& message) { heard.push_back("log " + message); });
  bridge->SetCountCallback([&](int64_t count) { heard.push_back("count " + std::to_string(count)); });
  bridge->Log("one");
  bridge->updateClientCount(+1);
  // Both calls have returned, but the poster only stored their events. A callback run directly
  // would already show up here.
  EXPECT_TRUE(heard.empty());
  // Running the queue in posting order must give the log message before the count.
  for (auto& event : queued) event();
  EXPECT_EQ(heard, (std::vector<std::string>{"log one", "count 1"}));
}

TEST_F(BridgeTest, PrinterQueriesPassTheBackEndsAnswersThrough) {
  auto bridge = makeBridge();
  printer_->printers = std::vector<PrinterInfo>{{"Office", false}, {"PDF", true}};
  printer_->caps = boost::json::object{{"name", "PDF"}, {"colorSupported", true}};
  auto printers = bridge->GetPrinters();
  ASSERT_TRUE(printers.ok());
  ASSERT_EQ(printers->size(), 2u);
  EXPECT_EQ((*printers)[1].name, "PDF");
  EXPECT_TRUE((*printers)[1].isDefault);
  auto caps = bridge->GetPrinterCapabilities("PDF");
  ASSERT_TRUE(caps.ok());
  EXPECT_EQ(*caps, printer_->caps.value());
  EXPECT_EQ(printer_->askedFor(), "PDF");

  // The same two members now hold errors, and the bridge must return each text with nothing added.
  printer_->printers = fail("cups scheduler not reachable");
  printer_->caps = fail("get printer capabilities failed: printer not found");
  EXPECT_EQ(bridge->GetPrinters().error(), "cups scheduler not reachable");
  EXPECT_EQ(bridge->GetPrinterCapabilities("Nope").error(), "get printer capabilities failed: printer not found");
}

}  // namespace
}  // namespace tavenly
