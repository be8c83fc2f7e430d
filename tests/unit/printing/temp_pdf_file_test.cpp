/*
 * Checks the life of a temporary PDF: written under a unique name, open to its owner alone, and
 * deleted when its TempPdfFile goes out of scope unless release() was called first. The tests work
 * on real files in a folder of their own.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "printing/temp_pdf_file.h"
#include "support/temp_dir.h"

namespace tavenly {
namespace {

using ::testing::MatchesRegex;

TEST(TempPdfFile, WritesAPrivateUniquelyNamedFileAndDeletesItWhenDone) {
  testing::TempDir dir;
  // Declared outside the block so the name is still known after the file object is destroyed.
  std::filesystem::path path;
  {
    Result<TempPdfFile> file = TempPdfFile::write(dir.path(), "%PDF-1.4 body");
    ASSERT_TRUE(file.ok()) << file.error();
    path = file->path();
    EXPECT_TRUE(path.is_absolute());
    EXPECT_EQ(path.parent_path(), dir.path());
    EXPECT_THAT(file->fileName(), MatchesRegex("tavenly-[0-9]+\\.pdf"));
    EXPECT_EQ(testing::readFile(path), "%PDF-1.4 body");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask keeps just the permission bits, since st_mode also holds the file type.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(TempPdfFile, NeverReusesAName) {
  testing::TempDir dir;
  // Holding the objects keeps their files in place, so 50 names are in use at once.
  std::vector<TempPdfFile> files;
  std::set<std::string> names;
  for (int i = 0; i < 50; ++i) {
    Result<TempPdfFile> file = TempPdfFile::write(dir.path(), "x");
    ASSERT_TRUE(file.ok());
    names.insert(file->fileName());
    files.push_back(std::move(*file));
  }
  EXPECT_EQ(names.size(), 50u);
}

TEST(TempPdfFile, ReleaseHandsTheFileOverAndRemoveDeletesNow) {
  testing::TempDir dir;
  Result<TempPdfFile> kept = TempPdfFile::write(dir.path(), "x");
  ASSERT_TRUE(kept.ok());
  // After release() the object no longer owns the file, so destroying what is then moved from it
  // deletes nothing.
  const std::filesystem::path released = kept->release();
  { TempPdfFile gone = std::move(*kept); }
  EXPECT_TRUE(std::filesystem::exists(released));

  Result<TempPdfFile> removed = TempPdfFile::write(dir.path(), "y");
  ASSERT_TRUE(removed.ok());
  const std::filesystem::path path = removed->path();
  removed->remove();
  EXPECT_FALSE(std::filesystem::exists(path));
  removed->remove();  // again: nothing happens
}

TEST(TempPdfFile, ReportsAFolderItCannotWriteTo) {
  testing::TempDir dir;
  Result<TempPdfFile> file = TempPdfFile::write(dir.path() / "missing", "x");
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.error(), "create temp file failed: No such file or directory");
}

}  // namespace
}  // namespace tavenly
