#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tavenly {

// A document written to a file of its own in a temporary folder. The file is deleted when the
// object goes away, so no run can leave a copy of a document behind by forgetting it.
class TempPdfFile {
 public:
  TempPdfFile(TempPdfFile&& other) noexcept;
  TempPdfFile& operator=(TempPdfFile&& other) noexcept;
  TempPdfFile(const TempPdfFile&) = delete;
  TempPdfFile& operator=(const TempPdfFile&) = delete;
  ~TempPdfFile();

  // Creates "tavenly-<random decimal>.pdf" in `dir` exclusively (never an existing file; owner
  // only on Linux), writes `document` to it and closes it. Returns the file, or fails with
  // "create temp file failed: %v" or "write temp file failed: %v" (the file is then removed).
  static Result<TempPdfFile> write(const std::filesystem::path& dir, std::string_view document);

  // Returns the absolute path of the file.
  const std::filesystem::path& path() const { return path_; }

  // Returns the file's name without its folder, such as "tavenly-123.pdf".
  std::string fileName() const;

  // Deletes the file now; a failed deletion is ignored. Later calls do nothing.
  void remove();

  // Gives up ownership: the file is no longer deleted by this object. Returns its path, for an
  // owner that must outlive this object (a printing program still reading it).
  std::filesystem::path release();

 private:
  explicit TempPdfFile(std::filesystem::path path) : path_(std::move(path)) {}

  std::filesystem::path path_;
};

// Returns the folder where temporary files go by default: the one the system reports for the user.
std::filesystem::path defaultTempDirectory();

}  // namespace tavenly
