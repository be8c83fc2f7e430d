#pragma once

#include <string_view>

namespace tavenly {

// Returns `text` without the ASCII white space (space, tab, line feed, vertical tab, form
// feed, carriage return) around it. Never fails.
inline std::string_view trimSpace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// Returns whether `text` is empty or ASCII white space only.
inline bool isBlank(std::string_view text) { return trimSpace(text).empty(); }

}  // namespace tavenly
