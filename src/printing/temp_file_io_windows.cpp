/*
 * Creates a file that must be new and hands out its handle, which the writing step fills and then
 * closes, on success and failure alike.
 */
#include <windows.h>

#include <cstdint>
#include <system_error>

#include "printing/temp_file_io.h"

namespace tavenly {
namespace {

std::string reasonOf(DWORD error) { return std::system_category().message(static_cast<int>(error)); }

}  // namespace

ExclusiveCreate createExclusiveFile(const std::filesystem::path& path) {
  // CREATE_NEW refuses an existing name; the user's temporary folder already keeps others out.
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  // The share mode of 0 keeps other programs from opening the file until writeAndClose has closed
  // this handle.
  if (handle != INVALID_HANDLE_VALUE) return {reinterpret_cast<NativeFile>(handle), false};
  const DWORD error = GetLastError();
  return {fail(reasonOf(error)), error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS};
}

Status writeAndClose(NativeFile file, std::string_view data) {
  HANDLE handle = reinterpret_cast<HANDLE>(file);
  while (!data.empty()) {
    // WriteFile takes a 32-bit length, so a larger document goes out in pieces of at most 1 GiB:
    // 2.5 GiB becomes 1, 1 and 0.5.
    const DWORD chunk = data.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(data.size());
    DWORD written = 0;
    if (!WriteFile(handle, data.data(), chunk, &written, nullptr)) {
      // The error is read before CloseHandle, which could replace it.
      const DWORD error = GetLastError();
      CloseHandle(handle);
      return fail(reasonOf(error));
    }
    data.remove_prefix(written);
  }
  if (!CloseHandle(handle)) return fail(reasonOf(GetLastError()));
  return {};
}

}  // namespace tavenly
