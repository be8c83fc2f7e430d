#include "platform/system_locale.h"

namespace tavenly {

std::optional<std::string> systemLocaleName(const EnvLookup& env) {
  // The order in which the C library itself picks the language of messages.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (auto value = env(name); value && !value->empty()) return value;
  }
  return std::nullopt;
}

}  // namespace tavenly
