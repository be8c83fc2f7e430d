/*
 * Writes a file twice through the atomic writer and inspects content, permissions and folder, then
 * checks the error for a folder that does not exist.
 */
#include "platform/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.h"

namespace tavenly {
namespace {

using testing::readFile;
using testing::TempDir;

TEST(WriteFileAtomically, ReplacesTheWholeFileAndLeavesNoTemporaryFile) {
  TempDir dir;
  const auto file = dir.path() / "settings.json";
  ASSERT_TRUE(writeFileAtomically(file, "a much longer first content").ok());
  // The second text is shorter, so leftovers of the first would show.
  ASSERT_TRUE(writeFileAtomically(file, "short").ok());
  EXPECT_EQ(readFile(file), "short");

  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777u, 0600u);
  // One entry means that no temporary file stayed beside the target.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(WriteFileAtomically, ReportsAFolderThatIsGone) {
  TempDir dir;
  auto written = writeFileAtomically(dir.path() / "missing" / "settings.json", "x");
  ASSERT_FALSE(written.ok());
  EXPECT_NE(written.error().find("settings.json"), std::string::npos);
}

}  // namespace
}  // namespace tavenly
