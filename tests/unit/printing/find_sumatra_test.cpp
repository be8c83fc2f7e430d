/*
 * Checks the order in which findSumatraPDF looks for the program: the configured path, the app's
 * folder, then PATH. Each test lays out small files in its own temporary folder and passes in a
 * fake environment, so the machine's own variables play no part.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "printing/sumatra.h"
#include "support/temp_dir.h"

namespace tavenly {
namespace {

constexpr const char* kNotFound =
    "SumatraPDF.exe not found. Place it next to the app, add it to PATH, or set SUMATRAPDF_PATH";

class FindSumatraTest : public ::testing::Test {
 protected:
  // The parent folders come first because ofstream does not create them. The stream is a temporary
  // that closes at the end of its statement, so the file is written when the path is returned.
  std::filesystem::path touch(const std::filesystem::path& relative) {
    const std::filesystem::path path = dir_.path() / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "MZ";
    return path;
  }
  std::string folder(const std::string& name) {
    std::filesystem::create_directories(dir_.path() / name);
    return (dir_.path() / name).string();
  }

  testing::TempDir dir_;
};

TEST_F(FindSumatraTest, TakesTheConfiguredExeFirst) {
  const auto configured = touch("custom/Sumatra Portable.EXE");
  touch("app/SumatraPDF.exe");
  Result<std::filesystem::path> found = findSumatraPDF(
      {testing::fakeEnv({{"SUMATRAPDF_PATH", "  " + configured.string() + " \t"}}), dir_.path() / "app"});
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_EQ(*found, configured);
}

TEST_F(FindSumatraTest, PassesOverUnusableConfiguredPaths) {
  const auto beside = touch("app/SumatraPDF.exe");
  const auto script = touch("custom/SumatraPDF.cmd");
  // A folder named like an exe, a missing file, a script and a blank value are each passed over
  // for the exe beside the app.
  for (const std::string& configured :
       {folder("a-folder.exe"), (dir_.path() / "missing.exe").string(), script.string(), std::string("   ")}) {
    Result<std::filesystem::path> found =
        findSumatraPDF({testing::fakeEnv({{"SUMATRAPDF_PATH", configured}}), dir_.path() / "app"});
    ASSERT_TRUE(found.ok()) << configured;
    EXPECT_EQ(*found, beside) << configured;
  }
}

TEST_F(FindSumatraTest, FallsBackToPathAndNeverTakesAScript) {
  const std::string first = folder("bin1");
  touch("bin1/SumatraPDF.cmd");
  touch("bin1/SumatraPDF.bat");
  const auto onPath = touch("bin2/SumatraPDF.exe");
  // PATH is split at semicolons here; the empty entry is skipped and the quotes around bin2 are
  // taken off.
  Result<std::filesystem::path> found = findSumatraPDF(
      {testing::fakeEnv({{"PATH", first + ";;\"" + (dir_.path() / "bin2").string() + "\""}}), dir_.path() / "app"});
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_EQ(*found, onPath);

  Result<std::filesystem::path> scriptsOnly = findSumatraPDF({testing::fakeEnv({{"PATH", first}}), std::nullopt});
  ASSERT_FALSE(scriptsOnly.ok());
  EXPECT_EQ(scriptsOnly.error(), kNotFound);
}

TEST_F(FindSumatraTest, FailsWhenItIsNowhere) {
  Result<std::filesystem::path> found = findSumatraPDF({testing::fakeEnv({}), std::nullopt});
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error(), kNotFound);
}

}  // namespace
}  // namespace tavenly
