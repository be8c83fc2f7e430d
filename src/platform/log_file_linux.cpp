/*
 * Implements the move-only log file over a POSIX descriptor. Both open functions go through one
 * helper that adds the shared flags and turns errno into a message and an error kind. The object
 * then owns the descriptor until it is destroyed, assigned over or moved from.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "platform/log_file.h"
#include "platform/paths.h"

namespace tavenly {
namespace {

constexpr intptr_t kClosed = -1;

std::string reason(int error) {
  // ELOOP is what O_NOFOLLOW reports for a link; say so plainly.
  if (error == ELOOP) return "is a symbolic link";
  return std::generic_category().message(error);
}

Result<intptr_t> openFile(const std::filesystem::path& path, int flags) {
  // O_NOFOLLOW covers only the last part of the path; links among the parent folders are still
  // followed. The mode matters only with O_CREAT.
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    // Saved first, because building the message may change errno.
    const int error = errno;
    return fail("open " + pathToUtf8(path) + ": " + reason(error),
                error == ENOENT ? ErrorKind::notFound : ErrorKind::general);
  }
  return static_cast<intptr_t>(fd);
}

}  // namespace

Result<LogFile> LogFile::openForAppend(const std::filesystem::path& path) {
  Result<intptr_t> fd = openFile(path, O_WRONLY | O_CREAT | O_APPEND);
  // Rebuilt with its kind, so callers can still tell notFound from other failures.
  if (!fd) return Error{fd.error(), fd.errorKind()};
  return LogFile(*fd, path);
}

Result<LogFile> LogFile::openForReading(const std::filesystem::path& path) {
  Result<intptr_t> fd = openFile(path, O_RDONLY);
  if (!fd) return Error{fd.error(), fd.errorKind()};
  return LogFile(*fd, path);
}

// The source is left with kClosed, so only one object closes the descriptor.
LogFile::LogFile(LogFile&& other) noexcept : handle_(std::exchange(other.handle_, kClosed)), path_(other.path_) {}

LogFile& LogFile::operator=(LogFile&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far would leak if it were simply overwritten.
    closeHandle();
    handle_ = std::exchange(other.handle_, kClosed);
    path_ = std::move(other.path_);
  }
  return *this;
}

LogFile::~LogFile() { closeHandle(); }

void LogFile::closeHandle() {
  if (handle_ != kClosed) ::close(static_cast<int>(handle_));
  handle_ = kClosed;
}

Status LogFile::append(std::string_view data) {
  const ssize_t written = ::write(static_cast<int>(handle_), data.data(), data.size());
  if (written < 0) return fail("write " + pathToUtf8(path_) + ": " + reason(errno));
  if (static_cast<size_t>(written) != data.size()) return fail("write " + pathToUtf8(path_) + ": short write");
  return {};
}

Result<size_t> LogFile::read(char* buffer, size_t size) {
  for (;;) {
    const ssize_t got = ::read(static_cast<int>(handle_), buffer, size);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return fail("read " + pathToUtf8(path_) + ": " + reason(errno));
  }
}

bool LogFile::deleted() const {
  struct stat info {};
  // Removing the last name brings the link count to 0 while the descriptor stays usable. A renamed
  // file keeps its link and is not reported; a failed fstat is.
  return ::fstat(static_cast<int>(handle_), &info) != 0 || info.st_nlink == 0;
}

}  // namespace tavenly
