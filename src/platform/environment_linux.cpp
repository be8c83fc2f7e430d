/*
 * Reads and writes the process environment through the C library, with no conversion of the text.
 */
#include <cstdlib>

#include "platform/environment.h"

namespace tavenly {

std::optional<std::string> processEnv(const std::string& name) {
  const char* value = std::getenv(name.c_str());  // NOLINT(concurrency-mt-unsafe): read-only use
  if (value == nullptr) return std::nullopt;
  // Copied, because a later setenv may invalidate the pointer.
  return std::string(value);
}

bool setProcessEnv(const std::string& name, const std::string& value) {
  // The 1 replaces an existing value.
  return ::setenv(name.c_str(), value.c_str(), 1) == 0;  // NOLINT(concurrency-mt-unsafe): before any thread
}

}  // namespace tavenly
