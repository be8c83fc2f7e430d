// The day's log cannot be forged or redirected: one line per event, no symbolic link followed,
// and a read that fails part way keeps what it read.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "logstore/event_log.h"
#include "support/clock.h"
#include "support/temp_dir.h"

namespace tavenly {
namespace {

using ::testing::ElementsAre;
using testing::localTimePoint;
using testing::readFile;
using testing::TempDir;

class LogSafety : public ::testing::Test {
 protected:
  std::filesystem::path dataDir() const { return temp_.path() / "Tavenly"; }
  std::filesystem::path todayFile() const { return dataDir() / "logs" / "20261215.txt"; }

  TempDir temp_;
  LogStore store_{[this]() -> Result<std::filesystem::path> { return dataDir(); },
                  [] { return localTimePoint(2026, 12, 15, 9, 0, 0); }};
  std::vector<std::string> fallback_;
  EventLog log_{store_, [this](const std::string& line) { fallback_.push_back(line); }};
};

TEST_F(LogSafety, EveryMessageIsOneLineWhoeverLogsIt) {
  std::vector<std::string> heard;
  log_.feed().subscribe([&](const std::string& message) { heard.push_back(message); });
  log_.Log("printer \"X\n[09:00:00] Print success\" not found");
  log_.Log(std::string("nul\0esc\x1b del\x7f cr\r", 17) + "c1\xC2\x9B" + "\xE6\x89\x93");
  EXPECT_EQ(readFile(todayFile()),
            "[09:00:00] printer \"X\\n[09:00:00] Print success\" not found\n"
            "[09:00:00] nul\\x00esc\\x1b del\\x7f cr\\rc1\\u009b\xE6\x89\x93\n");
  ASSERT_EQ(heard.size(), 2U);
  EXPECT_EQ(heard[0], "printer \"X\\n[09:00:00] Print success\" not found");
}

TEST_F(LogSafety, ASymbolicLinkInTheDaysPlaceIsNotFollowed) {
  std::filesystem::create_directories(todayFile().parent_path());
  const auto target = temp_.path() / "elsewhere.txt";
  std::ofstream(target) << "precious\n";
  std::filesystem::create_symlink(target, todayFile());

  log_.Log("must not land elsewhere");
  EXPECT_EQ(readFile(target), "precious\n");
  EXPECT_THAT(fallback_, ElementsAre("[09:00:00] must not land elsewhere"));

  const LogLines read = store_.readLogLines();
  EXPECT_FALSE(read.lines.has_value());
  ASSERT_FALSE(read.error.ok());
  EXPECT_THAT(read.error.error(), ::testing::HasSubstr("symbolic link"));
}

TEST_F(LogSafety, LinesAfterAClearGoToTheNewFile) {
  log_.Log("before");
  store_.clearLogFile();
  log_.Log("after");
  // Also when someone else deletes the file under the open handle.
  std::filesystem::remove(todayFile());
  log_.Log("after removal");
  EXPECT_EQ(readFile(todayFile()), "[09:00:00] after removal\n");
}

TEST(CollectLogLines, AFailedReadKeepsTheLinesReadSoFarInFileOrder) {
  int calls = 0;
  const LogLines read = collectLogLines(
      [&](char* buffer, size_t size) -> Result<size_t> {
        if (++calls > 1) return fail("read 20261215.txt: input/output error");
        const std::string text = "first\n  second \nthird (cut";
        EXPECT_GE(size, text.size());
        text.copy(buffer, text.size());
        return text.size();
      },
      64);
  ASSERT_TRUE(read.lines.has_value());
  EXPECT_THAT(*read.lines, ElementsAre("first", "second", "third (cut"));
  ASSERT_FALSE(read.error.ok());
  EXPECT_EQ(read.error.error(), "read 20261215.txt: input/output error");
}

TEST(LogFeed, KeepsABoundedTailAndTellsEverySubscriber) {
  LogFeed feed(2);
  std::vector<std::string> first;
  std::vector<std::string> second;
  feed.publish("a");
  const uint64_t one = feed.subscribe([&](const std::string& m) { first.push_back(m); });
  feed.publish("b");
  std::vector<std::string> recent;
  feed.subscribe([&](const std::string& m) { second.push_back(m); }, &recent);
  EXPECT_THAT(recent, ElementsAre("a", "b"));
  feed.publish("c");
  feed.unsubscribe(one);
  feed.publish("d");
  EXPECT_THAT(first, ElementsAre("b", "c"));
  EXPECT_THAT(second, ElementsAre("c", "d"));
  EXPECT_THAT(feed.tail(), ElementsAre("c", "d"));
}

TEST(LogFeed, DeliversThroughTheInjectedPoster) {
  std::vector<std::function<void()>> queued;
  LogFeed feed(10, [&](std::function<void()> event) { queued.push_back(std::move(event)); });
  std::vector<std::string> heard;
  feed.subscribe([&](const std::string& m) { heard.push_back(m); });
  feed.publish("x");
  EXPECT_TRUE(heard.empty());
  ASSERT_EQ(queued.size(), 1U);
  queued[0]();
  EXPECT_THAT(heard, ElementsAre("x"));
}

}  // namespace
}  // namespace tavenly
