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

// Sets the process environment's `name` to `value` (UTF-8) for this process and the ones it
// starts. Call it only before other threads run: the environment is not safe to change beside
// readers. Returns false when the system refused.
bool setProcessEnv(const std::string& name, const std::string& value);

}  // namespace tavenly
