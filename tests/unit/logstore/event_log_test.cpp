/*
 * Logs messages into a temporary folder under a fixed clock and follows each to its three possible
 * ends: the day's file, the feed's subscribers and the fallback. A message is written to the file
 * first with its time in front, and only then published without it. If the write fails, the
 * stamped line goes to the fallback and subscribers hear nothing.
 */
#include "logstore/event_log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <regex>

#include "support/clock.h"
#include "support/temp_dir.h"

namespace tavenly {
namespace {

using testing::localTimePoint;
using testing::ManualClock;
using testing::readFile;
using testing::TempDir;

class EventLogTest : public ::testing::Test {
 protected:
  // Subscribing in the constructor body is late enough: by then all members exist, including
  // delivered_, which the callback fills.
  EventLogTest() {
    log_.feed().subscribe([this](const std::string& message) { delivered_.push_back(message); });
  }

  std::filesystem::path todayFile() const { return temp_.path() / "Tavenly" / "logs" / "20261215.txt"; }

  // The order of these members matters: store_ uses the folder and the clock, and log_ uses
  // store_, so each must be built before its user and destroyed after it.
  TempDir temp_;
  ManualClock clock_{localTimePoint(2026, 12, 15, 9, 5, 7)};
  LogStore store_{[this]() -> Result<std::filesystem::path> { return temp_.path() / "Tavenly"; }, clock_.clock()};
  std::vector<std::string> fallback_;
  std::vector<std::string> delivered_;
  EventLog log_{store_, [this](const std::string& line) { fallback_.push_back(line); }};
};

TEST_F(EventLogTest, WritesTheTimeStampedLineAndHandsTheBareMessageOn) {
  log_.Log("Server started on port 1122");
  log_.Log("");
  log_.Log("ends with a break\n");
  // The third message brings its own line break and gets no second one in the file; subscribers
  // receive it without the break.
  EXPECT_EQ(readFile(todayFile()),
            "[09:05:07] Server started on port 1122\n[09:05:07] \n[09:05:07] ends with a break\n");
  EXPECT_EQ(delivered_, (std::vector<std::string>{"Server started on port 1122", "", "ends with a break"}));
  EXPECT_TRUE(fallback_.empty());
}

TEST_F(EventLogTest, UsesTwentyFourHourTime) {
  clock_.set(localTimePoint(2026, 12, 15, 23, 4, 0));
  log_.Log("late");
  EXPECT_EQ(readFile(todayFile()), "[23:04:00] late\n");
}

TEST(EventLogFailure, UnwritableFileGoesToTheFallbackAndSkipsTheCallback) {
  TempDir temp;
  // A regular file in the middle of the path makes creating the folders below it fail. The
  // temporary stream closes at the end of the statement, so the file is there before the store is
  // used.
  std::ofstream(temp.path() / "blocker") << "not a folder";
  LogStore store([&]() -> Result<std::filesystem::path> { return temp.path() / "blocker" / "Tavenly"; },
                 [] { return localTimePoint(2026, 12, 15, 14, 3, 27); });
  std::vector<std::string> fallback;
  bool called = false;
  EventLog log(store, [&](const std::string& line) { fallback.push_back(line); });
  log.feed().subscribe([&](const std::string&) { called = true; });
  log.Log("lost?");
  EXPECT_FALSE(called);
  EXPECT_EQ(fallback, std::vector<std::string>{"[14:03:27] lost?"});
}

TEST(EventLogFailure, DefaultFallbackWritesToStandardErrorWithDateAndTime) {
  LogStore store([]() -> Result<std::filesystem::path> { return fail("failed to resolve data directory"); },
                 [] { return localTimePoint(2026, 12, 15, 14, 3, 27); });
  EventLog log(store);
  ::testing::internal::CaptureStderr();
  log.Log("to stderr");
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The leading date and time are matched by shape only, while the bracketed time comes from the
  // injected clock and must be exact.
  EXPECT_TRUE(std::regex_match(err, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} \[14:03:27\] to stderr\n)")))
      << err;
}

}  // namespace
}  // namespace tavenly
