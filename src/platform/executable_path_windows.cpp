#include <windows.h>

#include <string>
#include <system_error>

#include "platform/executable_path.h"

namespace tavenly {

Result<std::filesystem::path> currentExecutablePath() {
  // The path may be longer than MAX_PATH; grow until the whole path fits.
  std::wstring buffer(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 8; ++attempt) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      return fail("executable path: " + std::system_category().message(static_cast<int>(GetLastError())));
    }
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
  return fail("executable path: path too long");
}

}  // namespace tavenly
