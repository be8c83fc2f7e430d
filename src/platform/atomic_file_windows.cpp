/*
 * Replaces a file by writing and flushing a uniquely named sibling, then moving it over the
 * target. The handle is closed before the move, and a failed write or move deletes the sibling.
 * The permissions argument has no effect here.
 */
#include <windows.h>

#include <atomic>
#include <string>
#include <system_error>

#include "platform/atomic_file.h"
#include "platform/paths.h"

namespace tavenly {
namespace {

std::string reasonOf(DWORD error) { return std::system_category().message(static_cast<int>(error)); }

std::filesystem::path temporarySibling(const std::filesystem::path& file) {
  // Process, thread and counter together keep concurrent writers apart: process 120, thread 7 and
  // a first call give "settings.json.tmp-120-7-0". CREATE_NEW refuses a name that already exists
  // instead of overwriting it.
  static std::atomic<unsigned> counter{0};
  const std::wstring suffix = L".tmp-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(GetCurrentThreadId()) + L"-" + std::to_wstring(counter++);
  std::filesystem::path temp = file;
  temp += suffix;
  return temp;
}

}  // namespace

Status writeFileAtomically(const std::filesystem::path& file, std::string_view data, unsigned) {
  const std::filesystem::path temp = temporarySibling(file);
  HANDLE handle = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return fail("create temporary file for " + pathToUtf8(file) + ": " + reasonOf(GetLastError()));
  }
  DWORD written = 0;
  const bool wrote = WriteFile(handle, data.data(), static_cast<DWORD>(data.size()), &written, nullptr) &&
                     written == data.size() && FlushFileBuffers(handle);
  // Read before CloseHandle and DeleteFileW, which may replace the thread's last error.
  const DWORD writeError = GetLastError();
  CloseHandle(handle);
  if (!wrote) {
    DeleteFileW(temp.c_str());
    return fail("write " + pathToUtf8(file) + ": " + reasonOf(writeError));
  }
  // A reader that has the old file open blocks the replacement for a moment; try a few times.
  DWORD moveError = ERROR_SUCCESS;
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (MoveFileExW(temp.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
    moveError = GetLastError();
    // Only these two errors can come from another open handle; a different one ends the loop at
    // once. Twenty tries with 10 ms sleeps wait about 200 ms in total.
    if (moveError != ERROR_ACCESS_DENIED && moveError != ERROR_SHARING_VIOLATION) break;
    Sleep(10);
  }
  DeleteFileW(temp.c_str());
  return fail("rename " + pathToUtf8(file) + ": " + reasonOf(moveError));
}

}  // namespace tavenly
