/*
 * Handles folders and small files with Win32 calls and std::filesystem. Files are opened with full
 * sharing, so other processes can read, write, rename or delete them while a handle is held here.
 * Each handle is closed before its function returns, and error text is fetched before the close.
 */
#include <windows.h>

#include <string>

#include "platform/files.h"
#include "platform/paths.h"

namespace tavenly {
namespace {

std::string lastErrorReason() { return std::system_category().message(static_cast<int>(GetLastError())); }

}  // namespace

// No access list is set here; a new folder takes what it inherits from its parent.
Status createPrivateDirectory(const std::filesystem::path& dir) { return createDirectories(dir); }

// The folder's access list is the file system's business here; only its kind is checked.
Status checkPrivateFolderCandidate(const std::filesystem::path& dir) {
  std::error_code ec;
  const auto status = std::filesystem::status(dir, ec);
  // Tested before ec, because status() may set ec for a missing path too, and a missing folder is
  // acceptable here.
  if (status.type() == std::filesystem::file_type::not_found) return {};
  if (ec) return fail(ec.message());
  if (status.type() != std::filesystem::file_type::directory) return fail("not a folder");
  return {};
}

Status createDirectories(const std::filesystem::path& dir) {
  std::error_code ec;
  // A folder that already exists is not an error, so repeated calls succeed.
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail("mkdir " + pathToUtf8(dir) + ": " + ec.message());
  return {};
}

void touchFile(const std::filesystem::path& file) {
  // Only attribute access is requested, since no content is touched. OPEN_ALWAYS creates a missing
  // file and opens an existing one without truncating it.
  HANDLE handle =
      CreateFileW(file.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
}

Status appendToFile(const std::filesystem::path& file, std::string_view data) {
  // FILE_APPEND_DATA without FILE_WRITE_DATA sends each write to the current end of the file,
  // whoever wrote last.
  HANDLE handle = CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return fail("open " + pathToUtf8(file) + ": " + lastErrorReason());
  DWORD written = 0;
  const BOOL ok = WriteFile(handle, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
  // Taken before CloseHandle, which may replace the last error.
  const std::string reason = ok ? std::string() : lastErrorReason();
  CloseHandle(handle);
  if (!ok) return fail("write " + pathToUtf8(file) + ": " + reason);
  // WriteFile takes a 32-bit length, so comparing with the full size also reports data of 4 GiB or
  // more as a short write.
  if (written != data.size()) return fail("write " + pathToUtf8(file) + ": short write");
  return {};
}

SmallFileRead readSmallRegularFile(const std::filesystem::path& file, size_t maxBytes) {
  SmallFileRead result;
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // ERROR_PATH_NOT_FOUND means a parent folder is absent, which also counts as a missing file.
    result.refusal =
        (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) ? ReadRefusal::missing : ReadRefusal::failed;
    result.reason = std::system_category().message(static_cast<int>(error));
    return result;
  }
  // Names such as NUL, and pipes, can be opened but are not disk files.
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    result.refusal = ReadRefusal::notRegular;
    result.reason = "not a regular file";
    return result;
  }
  std::string content;
  char buffer[16384];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(handle, buffer, sizeof buffer, &got, nullptr)) {
      result.refusal = ReadRefusal::failed;
      result.reason = lastErrorReason();
      CloseHandle(handle);
      return result;
    }
    // A successful read of zero bytes marks the end of the file.
    if (got == 0) break;
    content.append(buffer, got);
    // Checked after each chunk, so a file that grows during the read is still caught. Exactly
    // maxBytes is accepted.
    if (content.size() > maxBytes) {
      CloseHandle(handle);
      result.refusal = ReadRefusal::tooLarge;
      result.reason = "larger than " + std::to_string(maxBytes) + " bytes";
      return result;
    }
  }
  CloseHandle(handle);
  result.content = std::move(content);
  return result;
}

// The result is empty whatever the environment holds, so callers need their own fallback on this
// platform.
std::optional<std::filesystem::path> userDataHome(const EnvLookup&) { return std::nullopt; }

}  // namespace tavenly
