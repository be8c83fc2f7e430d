#pragma once

#include <optional>
#include <string_view>

namespace tavenly {

// Returns the bytes of a file embedded at build time (locales/, docs/), looked up by its path
// relative to the repository root, such as "locales/en.json"; an empty optional when absent.
std::optional<std::string_view> embeddedFile(std::string_view path);

}  // namespace tavenly
