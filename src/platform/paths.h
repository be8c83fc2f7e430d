#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tavenly {

// Returns a path from UTF-8 text; the same call is right on Linux and on Windows.
inline std::filesystem::path pathFromUtf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// Returns the UTF-8 text of a path.
inline std::string pathToUtf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace tavenly
