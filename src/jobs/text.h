#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "common/text.h"

namespace tavenly {

// Returns the first of `texts` that is not blank, trimmed, or the empty text when all are blank.
// Never fails.
std::string firstNonEmpty(std::initializer_list<std::string_view> texts);

}  // namespace tavenly
