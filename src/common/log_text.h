#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavenly {

// Returns `text` with control characters written out: below 0x20 and 0x7F as \n, \r, \t or
// \xNN; the C1 controls U+0080..U+009F, the line and paragraph separators U+2028/U+2029 and
// the bidirectional controls (U+061C, U+200E, U+200F, U+202A..U+202E, U+2066..U+2069) as
// \uXXXX. The event log passes every message through it, so no text (a printer name from a
// client, an error quoting one) can start a log line of its own, steer a terminal or show its
// characters in another order than they stand. Other bytes stay as they are.
std::string escapeForLog(std::string_view text);

// The longest log line's text, and the longest copy of a client's message inside one: a line
// is for reading, and every line is kept in memory by the live feed.
inline constexpr size_t kMaxLogTextBytes = 4096;

// What a shortened text ends with, before the original size: "… [shortened from N bytes]".
inline constexpr std::string_view kShortenedMarker = " \xE2\x80\xA6 [shortened from ";

// What a shortened copy of a message ends with, where the whole size is not known.
inline constexpr std::string_view kShortenedCopyMarker = " \xE2\x80\xA6 [shortened]";

// Returns `text` unchanged when it has at most `limit` bytes; otherwise its first `limit`
// bytes at most (never cutting a UTF-8 character) followed by the shortened marker and the
// original size.
std::string shortenForLog(std::string text, size_t limit = kMaxLogTextBytes);

// Returns the longest start of `text` of at most `limit` bytes that ends on a whole UTF-8
// character (bytes that are no UTF-8 count as characters of their own).
std::string_view utf8Prefix(std::string_view text, size_t limit);

// Returns the first `limit` bytes of `text` at most (never cutting a UTF-8 character) with the
// shortened marker naming `wholeSize`: for a text shortened before it came here.
std::string cutForLog(std::string text, size_t limit, size_t wholeSize);

}  // namespace tavenly
