#pragma once

#include <optional>
#include <string>

#include "platform/environment.h"

namespace tavenly {

// Returns the name of the user's language setting ("zh-CN" on Windows, "zh_CN.UTF-8" on Linux),
// or an empty optional when the system names none. Linux reads the first non-empty of LC_ALL,
// LC_MESSAGES and LANG from `env`; Windows asks for the user's default locale, then the
// system's, and ignores `env`.
std::optional<std::string> systemLocaleName(const EnvLookup& env = processEnv);

}  // namespace tavenly
