#pragma once

#include <string>
#include <string_view>

namespace tavenly {

// Returns the UTF-16 form of UTF-8 text; invalid sequences become U+FFFD.
std::wstring utf8ToWide(std::string_view text);

// Returns the UTF-8 form of UTF-16 text; unpaired surrogates become U+FFFD.
std::string wideToUtf8(std::wstring_view text);

}  // namespace tavenly
