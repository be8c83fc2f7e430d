/*
 * Converts ANSI code page bytes to UTF-8 by way of UTF-16, measuring first and then filling the
 * buffer.
 */
#include <windows.h>

#include <string>

#include "platform/text_windows.h"
#include "printing/cmd_output.h"

namespace tavenly {

Result<std::string> ansiToUtf8(std::string_view bytes) {
  if (bytes.empty()) return std::string();
  const int size = static_cast<int>(bytes.size());
  const int needed = MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, nullptr, 0);
  if (needed == 0) return fail("MultiByteToWideChar failed");
  std::wstring wide(static_cast<size_t>(needed), L'\0');
  if (MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, wide.data(), needed) == 0) {
    return fail("MultiByteToWideChar failed");
  }
  // With an explicit length the conversion carries zero characters over like others, so the text
  // has to be cut by hand.
  const size_t end = wide.find(L'\0');
  if (end != std::wstring::npos) wide.resize(end);
  return wideToUtf8(wide);
}

}  // namespace tavenly
