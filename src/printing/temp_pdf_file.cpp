/*
 * Gives a document a randomly named file and ties the life of that file to one object. Writing
 * picks the name, creates the file and fills it; the object then deletes it on destruction unless
 * release has handed the path to another owner. An empty path_ marks an object that owns nothing,
 * which is the state that a move, remove or release leaves behind.
 */
#include "printing/temp_pdf_file.h"

#include <random>
#include <system_error>
#include <utility>

#include "platform/paths.h"
#include "printing/temp_file_io.h"

namespace tavenly {
namespace {

std::string randomDecimal() {
  std::random_device source;
  // At most ten digits and no padding, so a draw of 42 gives "tavenly-42.pdf".
  std::uniform_int_distribution<uint64_t> digits(0, 9'999'999'999ULL);
  return std::to_string(digits(source));
}

}  // namespace

TempPdfFile::TempPdfFile(TempPdfFile&& other) noexcept : path_(std::exchange(other.path_, {})) {}

TempPdfFile& TempPdfFile::operator=(TempPdfFile&& other) noexcept {
  if (this != &other) {
    // The file held so far is deleted first, since overwriting path_ would lose track of it.
    remove();
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

TempPdfFile::~TempPdfFile() { remove(); }

Result<TempPdfFile> TempPdfFile::write(const std::filesystem::path& dir, std::string_view document) {
  std::error_code ec;
  // An absolute path still names the file after a change of the working directory.
  std::filesystem::path folder = std::filesystem::absolute(dir, ec);
  if (ec) return fail("create temp file failed: " + ec.message());

  // A name taken by another file is never reused; a fresh random name is tried instead.
  constexpr int kAttempts = 100;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::filesystem::path candidate = folder / ("tavenly-" + randomDecimal() + ".pdf");
    ExclusiveCreate created = createExclusiveFile(candidate);
    if (created.alreadyExists) continue;
    if (!created.file) return fail("create temp file failed: " + created.file.error());
    // The object owns the file before the writing starts, so a failed write deletes it on return.
    TempPdfFile temp(std::move(candidate));
    Status written = writeAndClose(*created.file, document);
    if (!written) return fail("write temp file failed: " + written.error());
    return temp;
  }
  return fail("create temp file failed: no unused file name");
}

std::string TempPdfFile::fileName() const { return pathToUtf8(path_.filename()); }

void TempPdfFile::remove() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
  path_.clear();
}

std::filesystem::path TempPdfFile::release() { return std::exchange(path_, {}); }

std::filesystem::path defaultTempDirectory() {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path(".") : dir;
}

}  // namespace tavenly
