// The day's log cannot be forged or redirected: one line per event, no symbolic link followed,
// and a read that fails part way keeps what it read.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "common/log_text.h"
#include "logstore/event_log.h"
#include "support/clock.h"
#include "support/temp_dir.h"
#include "support/wine.h"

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

// A printer or job name that looks like something else in a viewer: a separator some viewers
// break the line at, or bidirectional controls that show "fdp.exe" as "exe.pdf".
TEST_F(LogSafety, SeparatorsAndBidiControlsAreEscaped) {
  struct Case {
    std::string name;
    std::string logged;
  };
  const Case cases[] = {
      {"a\xE2\x80\xA8"
       "b\xE2\x80\xA9"
       "c",
       "a\\u2028b\\u2029c"},
      {"invoice\xE2\x80\xAE"
       "fdp.exe",
       "invoice\\u202efdp.exe"},
      {"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD", "\\u202a\\u202b\\u202c\\u202d"},
      {"\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9", "\\u2066\\u2067\\u2068\\u2069"},
      {"\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C", "\\u200e\\u200f\\u061c"},
      // Neighbours stay: the zero-width joiner, an en dash, Arabic and Hebrew letters themselves.
      {"\xE2\x80\x8D\xE2\x80\x93\xD8\xA8\xD7\x90", "\xE2\x80\x8D\xE2\x80\x93\xD8\xA8\xD7\x90"},
  };
  std::string expected;
  for (const Case& c : cases) {
    log_.Log("Printing job '" + c.name + "'");
    expected += "[09:00:00] Printing job '" + c.logged + "'\n";
  }
  EXPECT_EQ(readFile(todayFile()), expected);
}

// One client's 50 MB message must not become a 50 MB line in the file and in the feed's tail.
TEST_F(LogSafety, EveryLineIsCappedWithTheShortenedMarker) {
  std::vector<std::string> heard;
  log_.feed().subscribe([&](const std::string& message) { heard.push_back(message); });
  const std::string huge = "Received WS message: " + std::string(5 * 1024 * 1024, '7');
  // Escaping makes a text longer; the cap holds for the escaped text too.
  const std::string controls(3000, '\x01');
  // A cut never splits a character: an odd start puts the cap inside an "é".
  std::string twoByte;
  for (int i = 0; i < 2100; ++i) twoByte += "\xC3\xA9";
  log_.Log(huge);
  log_.Log(controls);
  log_.Log("x" + twoByte);
  log_.Log(std::string(kMaxLogTextBytes, 'k'));

  ASSERT_EQ(heard.size(), 4U);
  const std::string marker(kShortenedMarker);
  EXPECT_EQ(heard[0], "Received WS message: " + std::string(kMaxLogTextBytes - 21, '7') + marker +
                          std::to_string(huge.size()) + " bytes]");
  EXPECT_EQ(heard[1].substr(0, 8), "\\x01\\x01");
  EXPECT_EQ(heard[1].substr(kMaxLogTextBytes), marker + "3000 bytes]");
  EXPECT_EQ(heard[2].substr(heard[2].find(marker)), marker + std::to_string(1 + twoByte.size()) + " bytes]");
  EXPECT_EQ(heard[2].find(marker) % 2, 1U) << "cut inside a character";
  EXPECT_EQ(heard[3], std::string(kMaxLogTextBytes, 'k'));  // at the cap: whole
  for (const std::string& line : heard) EXPECT_LE(line.size(), kMaxLogTextBytes + 64);
  const std::string file = readFile(todayFile()).value_or("");
  EXPECT_LT(file.size(), 5 * (kMaxLogTextBytes + 64));
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 4);
}

TEST_F(LogSafety, ASymbolicLinkInTheDaysPlaceIsNotFollowed) {
  std::filesystem::create_directories(todayFile().parent_path());
  const auto target = temp_.path() / "elsewhere.txt";
  std::ofstream(target) << "precious\n";
  std::error_code linkError;
  std::filesystem::create_symlink(target, todayFile(), linkError);
  // Windows grants symbolic links only to administrators and developer mode; Wine has none.
  if (linkError) GTEST_SKIP() << "no symbolic links here: " << linkError.message();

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
  EXPECT_EQ(readFile(todayFile()), "[09:00:00] after\n");
  // Wine keeps a file deleted under an open handle in its place, readable and unmarked, until
  // the handle closes; Windows and Linux take the name away at once.
  if (testing::runningUnderWine()) GTEST_SKIP() << "a deleted file stays in place under Wine while it is open";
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
