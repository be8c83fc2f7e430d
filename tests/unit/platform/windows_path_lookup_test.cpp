/*
 * Checks PATH splitting, extension parsing and command lookup by Windows rules without touching
 * the disk. The lookup takes its folders, extensions and file check as arguments, and here the
 * check consults a fixed set of invented paths.
 */
#include <gtest/gtest.h>

#include <set>

#include "platform/windows_path_lookup.h"

namespace tavenly {
namespace {

TEST(WindowsPathList, SplitsAtSemicolonsOutsideQuotesAndDropsEmptyEntries) {
  // The quotes are dropped from the entry, while the semicolon between them stays in the folder
  // name.
  EXPECT_EQ(splitWindowsPathList("C:\\Windows;;\"C:\\odd;dir\";C:\\bin;"),
            (std::vector<std::string>{"C:\\Windows", "C:\\odd;dir", "C:\\bin"}));
  EXPECT_TRUE(splitWindowsPathList("").empty());
  // Extensions come back in lower case with a leading dot, so "bat" becomes ".bat"; a blank list
  // falls back to four defaults.
  EXPECT_EQ(windowsExecutableExtensions(".COM;.EXE;bat"), (std::vector<std::string>{".com", ".exe", ".bat"}));
  EXPECT_EQ(windowsExecutableExtensions(" "), (std::vector<std::string>{".com", ".exe", ".bat", ".cmd"}));
}

TEST(LookPathWindows, FindsCommandsTheWayWindowsDoes) {
  const std::set<std::filesystem::path> files{"dir1/tool.cmd", "dir2/tool.exe", "dir2/wmic.exe", "abs/prog.exe",
                                              "dir1/data.txt"};
  const FileCheck isFile = [&](const std::filesystem::path& p) { return files.count(p) > 0; };
  const std::vector<std::string> path{"dir1", "dir2"};
  const std::vector<std::string> exts{".exe", ".cmd"};

  // The first directory that has a match wins, whichever extension it has.
  EXPECT_EQ(lookPathWindows("tool", path, exts, isFile), std::filesystem::path("dir1/tool.cmd"));
  // Without .cmd, dir1/tool.cmd no longer matches and the search moves on to dir2.
  EXPECT_EQ(lookPathWindows("tool", path, {".exe"}, isFile), std::filesystem::path("dir2/tool.exe"));
  EXPECT_EQ(lookPathWindows("wmic", path, exts, isFile), std::filesystem::path("dir2/wmic.exe"));
  // The name already carries its extension, so it is found even with an empty extension list.
  EXPECT_EQ(lookPathWindows("wmic.exe", path, {}, isFile), std::filesystem::path("dir2/wmic.exe"));
  EXPECT_EQ(lookPathWindows("data.txt", path, exts, isFile), std::filesystem::path("dir1/data.txt"));
  // A name with a folder is checked where it points, not on PATH.
  EXPECT_EQ(lookPathWindows("abs/prog", path, exts, isFile), std::filesystem::path("abs/prog.exe"));
  // The tool files in dir1 and dir2 must not stand in for the folder that was named.
  EXPECT_EQ(lookPathWindows("dir9/tool", path, exts, isFile), std::nullopt);
  EXPECT_EQ(lookPathWindows("missing", path, exts, isFile), std::nullopt);
  EXPECT_EQ(lookPathWindows("", path, exts, isFile), std::nullopt);
  // Without PATH entries the current folder is not searched.
  EXPECT_EQ(lookPathWindows("tool", {}, exts, [](const std::filesystem::path&) { return true; }), std::nullopt);
}

}  // namespace
}  // namespace tavenly
