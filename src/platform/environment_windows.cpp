#include <cstdlib>

#include "platform/environment.h"
#include "platform/text_windows.h"

namespace tavenly {

std::optional<std::string> processEnv(const std::string& name) {
  // The narrow getenv answers in the ANSI code page; the wide one keeps every character.
  const wchar_t* value = _wgetenv(utf8ToWide(name).c_str());
  if (value == nullptr) return std::nullopt;
  return wideToUtf8(value);
}

bool setProcessEnv(const std::string& name, const std::string& value) {
  return _wputenv_s(utf8ToWide(name).c_str(), utf8ToWide(value).c_str()) == 0;
}

}  // namespace tavenly
