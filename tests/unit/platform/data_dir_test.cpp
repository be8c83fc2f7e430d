/*
 * Checks how dataDirPath settles on a folder from environment variables, with the working
 * directory as the last resort. Each row of a table supplies its own variables through fakeEnv and
 * a lookup that reports a fixed working directory, so the result doesn't hang on the settings of
 * the machine. A second test covers the case where neither source yields a base.
 */
#include "platform/data_dir.h"

#include <gtest/gtest.h>

#include <map>

#include "support/temp_dir.h"

namespace tavenly {
namespace {

using testing::fakeEnv;

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

struct DataDirCase {
  const char* name;
  std::map<std::string, std::string> env;
  // Written with forward slashes; it holds on Windows too unless expectedOnWindows is set.
  const char* expected;
  // Windows knows no HOME or XDG folders: it goes on to the working directory.
  const char* expectedOnWindows = nullptr;
};

TEST(DataDirPath, ChoosesTheFirstUsableBase) {
  const CurrentDirLookup cwd = [] { return std::filesystem::path("/work/dir"); };
  const DataDirCase cases[] = {
      {"the chosen folder itself wins",
       {{"TAVENLY_DATA_DIR", "/srv/station/"}, {"ProgramData", "/srv/data"}},
       "/srv/station/"},
      {"a blank chosen folder is unset",
       {{"TAVENLY_DATA_DIR", " "}, {"ProgramData", "/srv/data"}},
       "/srv/data/Tavenly"},
      {"program data wins", {{"ProgramData", "/srv/data"}, {"HOME", "/home/u"}}, "/srv/data/Tavenly"},
      {"program data is trimmed", {{"ProgramData", "  /srv/data \t"}}, "/srv/data/Tavenly"},
      {"blank program data is unset",
       {{"ProgramData", "   "}, {"HOME", "/home/u"}},
       "/home/u/.local/share/Tavenly",
       "/work/dir/Tavenly"},
      {"xdg data home", {{"XDG_DATA_HOME", "/x/share"}, {"HOME", "/home/u"}}, "/x/share/Tavenly", "/work/dir/Tavenly"},
      {"relative xdg is ignored",
       {{"XDG_DATA_HOME", "rel"}, {"HOME", "/home/u"}},
       "/home/u/.local/share/Tavenly",
       "/work/dir/Tavenly"},
      {"working directory last", {}, "/work/dir/Tavenly"},
      {"path is cleaned", {{"ProgramData", "/srv//data/./"}}, "/srv/data/Tavenly"},
  };
  for (const auto& c : cases) {
    auto dir = dataDirPath(fakeEnv(c.env), cwd);
    ASSERT_TRUE(dir.ok()) << c.name;
    const char* expected = kWindows && c.expectedOnWindows != nullptr ? c.expectedOnWindows : c.expected;
    // generic_string() gives forward slashes on Windows as well, so one text serves both
    // platforms. The trailing slash of "/srv/station/" must survive.
    EXPECT_EQ(dir->generic_string(), expected) << c.name;
  }
}

TEST(DataDirPath, FailsWhenNoBaseIsKnown) {
  // A blank ProgramData counts as unset and the lookup returns nullopt, so no candidate is left.
  auto dir = dataDirPath(fakeEnv({{"ProgramData", " "}}), [] { return std::optional<std::filesystem::path>(); });
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.error(), "failed to resolve data directory");
}

}  // namespace
}  // namespace tavenly
