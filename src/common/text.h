#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace tavenly {

// The program's one set of text helpers. Texts are UTF-8; white space and letter case follow
// Unicode (a non-breaking space is white space, "BÜRO-PC" lower-cases to "büro-pc"). Bytes
// that are no valid UTF-8 are kept as they are and match only themselves.

// Returns `text` without the Unicode white space around it (ASCII blanks, U+0085, U+00A0,
// U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000). Never fails.
std::string_view trimSpace(std::string_view text);

// Returns whether `text` is empty or white space only.
bool isBlank(std::string_view text);

// Returns the value 0-15 of the hexadecimal digit `c` (either case); -1 for any other character.
int hexDigitValue(char c);

// Returns the first of `texts` that is not blank, trimmed, or the empty text when all are blank.
std::string firstNonEmpty(std::initializer_list<std::string_view> texts);

// Returns `text` with every letter mapped to lower (upper) case by the Unicode simple case
// mappings: one code point for one, so "ß" stays "ß" in upper case.
std::string toLower(std::string_view text);
std::string toUpper(std::string_view text);

// Returns whether `a` and `b` are equal without regard to letter case: code points compare
// equal when their upper-case forms lower-case to the same letter ("K", "k" and the Kelvin
// sign; "σ", "ς" and "Σ"). The Turkish dotted and dotless i stay apart from "i" and "I".
bool equalsIgnoringCase(std::string_view a, std::string_view b);

// Returns the code point `c` mapped to lower (upper) case; other code points unchanged.
char32_t toLowerRune(char32_t c);
char32_t toUpperRune(char32_t c);

// Returns the length of the valid UTF-8 sequence at the start of `text` and stores its code
// point in `codePoint`; returns 0 when the bytes there are no valid sequence (or `text` is empty).
size_t decodeUtf8(std::string_view text, char32_t& codePoint);

// Appends the UTF-8 form of `codePoint` (assumed a Unicode scalar value) to `out`.
void appendUtf8(std::string& out, char32_t codePoint);

}  // namespace tavenly
