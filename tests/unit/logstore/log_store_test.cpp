/*
 * Exercises the store that keeps one text file per day, in a temporary folder and mostly under a
 * clock the test sets. Lines are appended in order and read back newest first, trimmed and without
 * blank ones, so many expected lists run opposite to the file. Reads and appends report failure in
 * their results, which the failure tests provoke with a folder that cannot be resolved or created.
 */
#include "logstore/log_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <thread>

#include "support/clock.h"
#include "support/temp_dir.h"

namespace tavenly {
namespace {

using ::testing::ElementsAre;
using testing::localTimePoint;
using testing::ManualClock;
using testing::readFile;
using testing::TempDir;

class LogStoreTest : public ::testing::Test {
 protected:
  std::filesystem::path dataDir() const { return temp_.path() / "Tavenly"; }
  std::filesystem::path todayFile() const { return dataDir() / "logs" / "20261215.txt"; }

  // Puts raw bytes in the day's file, bypassing appendLogLine, to give the reader content that
  // appending would not produce. The folder must exist first, since ofstream creates none, and
  // binary mode keeps "\r\n" as written.
  void writeToday(const std::string& content) {
    store_.ensureLogDir();
    std::ofstream(todayFile(), std::ios::binary) << content;
  }

  TempDir temp_;
  ManualClock clock_{localTimePoint(2026, 12, 15, 10, 0, 0)};
  // Uses temp_ and clock_, so it has to stay declared after them.
  LogStore store_{[this]() -> Result<std::filesystem::path> { return dataDir(); }, clock_.clock()};
};

TEST_F(LogStoreTest, EnsureLogDirCreatesAPrivateDataDirAndAnEmptyDayFile) {
  store_.ensureLogDir();
  EXPECT_EQ(readFile(todayFile()), "");
  struct stat info {};
  ASSERT_EQ(stat(dataDir().c_str(), &info), 0);
  // The mask drops the file type bits that stat returns along with the permissions.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(todayFile().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  // An existing file is left as it is.
  ASSERT_TRUE(store_.appendLogLine("kept"));
  store_.ensureLogDir();
  EXPECT_EQ(readFile(todayFile()), "kept\n");
}

TEST_F(LogStoreTest, AppendEndsEachLineWithExactlyOneLineFeed) {
  ASSERT_TRUE(store_.appendLogLine("first"));
  ASSERT_TRUE(store_.appendLogLine("second\n"));
  ASSERT_TRUE(store_.appendLogLine(""));
  ASSERT_TRUE(store_.appendLogLine("inner\nbreak"));
  EXPECT_EQ(readFile(todayFile()), "first\nsecond\n\ninner\nbreak\n");
  auto read = store_.readLogLines();
  ASSERT_TRUE(read.error.ok() && read.lines);
  auto& lines = read.lines;
  // The break inside the last message makes it two lines for the reader, so "break" comes before
  // "inner".
  EXPECT_THAT(*lines, ElementsAre("break", "inner", "second", "first"));
}

TEST_F(LogStoreTest, ReadTrimsSkipsBlankLinesAndHandlesCarriageReturns) {
  writeToday("  one  \r\n\r\n   \n\ttwo\r\n\n three");
  auto read = store_.readLogLines();
  ASSERT_TRUE(read.error.ok() && read.lines);
  auto& lines = read.lines;
  EXPECT_THAT(*lines, ElementsAre("three", "two", "one"));
}

TEST_F(LogStoreTest, HugeLinesAreCutAtACharacterBoundaryAndReadingGoesOn) {
  // A 1 MiB line between two ordinary ones, and a line of 3-byte characters whose 64 KiB cut
  // would split a character.
  std::string euros;
  // 30000 characters of 3 bytes make 90000 bytes, well over the cap.
  for (int i = 0; i < 30000; ++i) euros += "\xE2\x82\xAC";
  writeToday("before\n" + std::string(1024 * 1024, 'x') + "\n" + euros + "\nafter\n");
  auto read = store_.readLogLines();
  ASSERT_TRUE(read.error.ok()) << read.error.error();
  auto& lines = read.lines;
  ASSERT_EQ(lines->size(), 4u);
  EXPECT_EQ((*lines)[0], "after");
  // 65536 is not a multiple of 3; the cut moves back one byte to 65535, which is 21845 whole
  // characters.
  EXPECT_EQ((*lines)[1], euros.substr(0, 65535));
  EXPECT_EQ((*lines)[2], std::string(LogStore::kMaxLineBytes, 'x'));
  EXPECT_EQ((*lines)[3], "before");
}

TEST_F(LogStoreTest, ClearThenReadGivesAnEmptyListAndRecreatesTheFile) {
  ASSERT_TRUE(store_.appendLogLine("gone"));
  store_.clearLogFile();
  // This has to be checked before the read below, because reading creates the file again.
  EXPECT_FALSE(std::filesystem::exists(todayFile()));
  auto read = store_.readLogLines();
  ASSERT_TRUE(read.error.ok() && read.lines);
  auto& lines = read.lines;
  EXPECT_TRUE(lines->empty());
  EXPECT_EQ(readFile(todayFile()), "");
}

TEST_F(LogStoreTest, MidnightStartsANewFileAndKeepsTheOldOne) {
  clock_.set(localTimePoint(2026, 12, 15, 23, 59, 59));
  ASSERT_TRUE(store_.appendLogLine("late"));
  // Two seconds later the date has changed, and the same store must pick the new name at its next
  // append without being rebuilt.
  clock_.set(localTimePoint(2026, 12, 16, 0, 0, 1));
  ASSERT_TRUE(store_.appendLogLine("early"));
  auto read = store_.readLogLines();
  ASSERT_TRUE(read.error.ok() && read.lines);
  auto& lines = read.lines;
  // Reading covers the current day only, so "late" is absent though its file remains.
  EXPECT_THAT(*lines, ElementsAre("early"));
  EXPECT_EQ(readFile(dataDir() / "logs" / "20261215.txt"), "late\n");
  EXPECT_EQ(readFile(dataDir() / "logs" / "20261216.txt"), "early\n");
}

TEST(LogStoreFailures, UnresolvableDataDirGivesErrorsNotAnEmptyList) {
  LogStore store([]() -> Result<std::filesystem::path> { return fail("failed to resolve data directory"); });
  // Neither call returns anything that is checked here; they just have to come back without
  // throwing when there is no folder.
  store.ensureLogDir();
  store.clearLogFile();
  auto read = store.readLogLines();
  // No list at all, rather than a list without entries, lets a caller tell a failed read from a
  // quiet day.
  EXPECT_FALSE(read.lines.has_value());
  ASSERT_FALSE(read.error.ok());
  EXPECT_EQ(read.error.error(), "failed to resolve data directory");
  Status appended = store.appendLogLine("x");
  ASSERT_FALSE(appended.ok());
  EXPECT_EQ(appended.error(), "failed to resolve data directory");
}

TEST(LogStoreFailures, UnwritableDirectoryFailsTheAppend) {
  TempDir temp;
  std::ofstream(temp.path() / "blocker") << "a file where a folder should be";
  LogStore store([&]() -> Result<std::filesystem::path> { return temp.path() / "blocker" / "Tavenly"; });
  Status appended = store.appendLogLine("x");
  EXPECT_FALSE(appended.ok());
  EXPECT_FALSE(store.readLogLines().error.ok());
}

TEST_F(LogStoreTest, ConcurrentAppendsLoseAndTearNoLine) {
  constexpr int kThreads = 8;
  constexpr int kLines = 10000;
  {
    // The jthreads join when this block ends, so all appends are finished before the file is read.
    std::vector<std::jthread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([this, t] {
        for (int i = 0; i < kLines; ++i) {
          ASSERT_TRUE(store_.appendLogLine("writer " + std::to_string(t) + " line " + std::to_string(i) + " end"));
        }
      });
    }
  }
  auto read = store_.readLogLines();
  ASSERT_TRUE(read.error.ok() && read.lines);
  auto& lines = read.lines;
  // A set hides duplicates, so the count of 80000 is checked separately. The set comparison then
  // finds torn or mixed lines, and ignores order because the threads interleave freely.
  ASSERT_EQ(lines->size(), static_cast<size_t>(kThreads * kLines));
  std::set<std::string> expected;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kLines; ++i)
      expected.insert("writer " + std::to_string(t) + " line " + std::to_string(i) + " end");
  }
  EXPECT_EQ(std::set<std::string>(lines->begin(), lines->end()), expected);
}

}  // namespace
}  // namespace tavenly
