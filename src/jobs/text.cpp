/*
 * Picks the first usable text from several candidates and returns an owned copy that does not
 * depend on their buffers.
 */
#include "jobs/text.h"

#include <fmt/format.h>

namespace tavenly {
std::string firstNonEmpty(std::initializer_list<std::string_view> texts) {
  for (std::string_view text : texts) {
    std::string_view trimmed = trimSpace(text);
    if (!trimmed.empty()) {
      return std::string(trimmed);
    }
  }
  return {};
}

}  // namespace tavenly
