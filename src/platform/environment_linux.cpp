#include <cstdlib>

#include "platform/environment.h"

namespace tavenly {

std::optional<std::string> processEnv(const std::string& name) {
  const char* value = std::getenv(name.c_str());  // NOLINT(concurrency-mt-unsafe): read-only use
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace tavenly
