/*
 * Implements the move-only log file over a Win32 handle stored as an integer. Both open functions
 * use one helper, which refuses links and separates missing files from other failures. The object
 * closes its handle when destroyed or assigned over. Since the handle is shared for deletion, the
 * file can vanish from its folder while still open, and deleted() is how a writer finds out.
 */
#include <windows.h>

#include <string>
#include <system_error>
#include <utility>

#include "platform/log_file.h"
#include "platform/paths.h"

namespace tavenly {
namespace {

// Not constexpr, because a constant expression may not contain reinterpret_cast.
const intptr_t kClosed = reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);

std::string lastErrorReason() { return std::system_category().message(static_cast<int>(GetLastError())); }

HANDLE asHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// FILE_FLAG_OPEN_REPARSE_POINT opens a symbolic link itself rather than what it points to;
// a link found that way is refused.
Result<intptr_t> openFile(const std::filesystem::path& path, DWORD access, DWORD disposition) {
  // Leaving out FILE_SHARE_DELETE would stop other processes from renaming or deleting the log
  // while it is open.
  HANDLE handle = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return fail(
        "open " + pathToUtf8(path) + ": " + lastErrorReason(),
        error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ErrorKind::notFound : ErrorKind::general);
  }
  BY_HANDLE_FILE_INFORMATION info{};
  // The attribute is checked on the open handle, so the name cannot be swapped between check and
  // use. It marks any reparse point, so kinds other than symbolic links are refused with the same
  // words.
  if (GetFileInformationByHandle(handle, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    CloseHandle(handle);
    return fail("open " + pathToUtf8(path) + ": is a symbolic link");
  }
  return reinterpret_cast<intptr_t>(handle);
}

}  // namespace

Result<LogFile> LogFile::openForAppend(const std::filesystem::path& path) {
  // With append access alone, each write goes to the current end of the file, even when another
  // process has written since.
  Result<intptr_t> handle = openFile(path, FILE_APPEND_DATA, OPEN_ALWAYS);
  if (!handle) return Error{handle.error(), handle.errorKind()};
  return LogFile(*handle, path);
}

Result<LogFile> LogFile::openForReading(const std::filesystem::path& path) {
  // OPEN_EXISTING keeps a reader from creating an empty file, so a missing log is reported as
  // notFound.
  Result<intptr_t> handle = openFile(path, GENERIC_READ, OPEN_EXISTING);
  if (!handle) return Error{handle.error(), handle.errorKind()};
  return LogFile(*handle, path);
}

// The source is left with kClosed, so its destructor closes nothing.
LogFile::LogFile(LogFile&& other) noexcept : handle_(std::exchange(other.handle_, kClosed)), path_(other.path_) {}

LogFile& LogFile::operator=(LogFile&& other) noexcept {
  if (this != &other) {
    // Releases the handle held so far; the check for self-assignment keeps this from closing the
    // file that should stay open.
    closeHandle();
    handle_ = std::exchange(other.handle_, kClosed);
    path_ = std::move(other.path_);
  }
  return *this;
}

LogFile::~LogFile() { closeHandle(); }

void LogFile::closeHandle() {
  if (handle_ != kClosed) CloseHandle(asHandle(handle_));
  handle_ = kClosed;
}

Status LogFile::append(std::string_view data) {
  DWORD written = 0;
  if (!WriteFile(asHandle(handle_), data.data(), static_cast<DWORD>(data.size()), &written, nullptr)) {
    return fail("write " + pathToUtf8(path_) + ": " + lastErrorReason());
  }
  // The length passed on is 32 bits wide, so this comparison also catches data too large for one
  // call.
  if (written != data.size()) return fail("write " + pathToUtf8(path_) + ": short write");
  return {};
}

Result<size_t> LogFile::read(char* buffer, size_t size) {
  DWORD got = 0;
  if (!ReadFile(asHandle(handle_), buffer, static_cast<DWORD>(size), &got, nullptr)) {
    return fail("read " + pathToUtf8(path_) + ": " + lastErrorReason());
  }
  // Zero after a successful read means the end of the file.
  return static_cast<size_t>(got);
}

// A file deleted while we hold it open lingers, delete-pending, until the handle closes, and
// then takes every line written since with it. Windows may say so through the link count or
// DeletePending; Wine says neither, so the name decides: it must still open, as this file.
bool LogFile::deleted() const {
  BY_HANDLE_FILE_INFORMATION info{};
  // A handle that cannot be queried counts as deleted too.
  if (!GetFileInformationByHandle(asHandle(handle_), &info) || info.nNumberOfLinks == 0) return true;
  FILE_STANDARD_INFO standard{};
  if (GetFileInformationByHandleEx(asHandle(handle_), FileStandardInfo, &standard, sizeof standard) &&
      standard.DeletePending) {
    return true;
  }
  // Access 0 is enough to query a file's identity. With the reparse flag, a link placed at this
  // name is compared as itself and so does not match, even if it leads to this file.
  HANDLE named = CreateFileW(path_.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  // A name that is gone or delete-pending does not open; any other failure to open it gives the
  // same answer.
  if (named == INVALID_HANDLE_VALUE) return true;
  BY_HANDLE_FILE_INFORMATION current{};
  // Volume serial number and file index together identify a file. If the log was renamed and a new
  // one made under the old name, the indexes differ and the result is true, although the old file
  // still exists.
  const bool same = GetFileInformationByHandle(named, &current) &&
                    current.dwVolumeSerialNumber == info.dwVolumeSerialNumber &&
                    current.nFileIndexHigh == info.nFileIndexHigh && current.nFileIndexLow == info.nFileIndexLow;
  CloseHandle(named);
  return !same;
}

}  // namespace tavenly
