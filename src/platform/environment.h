#pragma once

#include <functional>
#include <optional>
#include <string>

namespace tavenly {

// Looks up an environment variable by name; an empty optional when unset. Injected where
// tests need a controlled environment.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// Returns the process environment's value (UTF-8) of `name`, or an empty optional when unset.
std::optional<std::string> processEnv(const std::string& name);

}  // namespace tavenly
