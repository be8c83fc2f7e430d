/*
 * Fetches the locale name into a fixed buffer and passes it on as UTF-8.
 */
#include <windows.h>

#include "platform/system_locale.h"
#include "platform/text_windows.h"

namespace tavenly {

std::optional<std::string> systemLocaleName(const EnvLookup&) {
  wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
  int length = GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH);
  // Both calls count the closing zero: 0 is failure, 1 an empty name, and "zh-CN" gives 6.
  if (length <= 1) length = GetSystemDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH);
  if (length <= 1) return std::nullopt;
  return wideToUtf8(std::wstring_view(name, static_cast<size_t>(length - 1)));
}

}  // namespace tavenly
