#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace tavenly {

// Returns `text` without the white space (space, tab, line feed, vertical tab, form feed,
// carriage return) around it. Never fails.
std::string_view trimSpace(std::string_view text);

// Returns the first of `texts` that is not blank, trimmed, or the empty text when all are blank.
// Never fails.
std::string firstNonEmpty(std::initializer_list<std::string_view> texts);

// Returns `text` with every control character written as \n, \r, \t or \xHH, so that a text
// taken from a client cannot forge or break lines of the event log. Never fails.
std::string escapeControlCharacters(std::string_view text);

}  // namespace tavenly
