#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tavenly {

// Converts text in the system's ANSI code page to UTF-8.
using AnsiDecoder = std::function<Result<std::string>(std::string_view bytes)>;

// Returns the UTF-8 text of UTF-16 little-endian bytes (the byte-order mark already removed):
// an odd last byte is padded with a zero byte, the text ends before the first zero unit, and an
// unpaired surrogate becomes U+FFFD. Never fails.
std::string utf16LeToUtf8(std::string_view bytes);

// Returns the text of a tool's standard output: UTF-16 when it starts with the byte-order mark
// 0xFF 0xFE (never fails), else what `ansi` makes of the bytes (its failure is returned).
Result<std::string> decodeCmdOutput(std::string_view output, const AnsiDecoder& ansi);

// Returns the decoded output, or the raw bytes unchanged when decoding fails, as every reader of
// tool output wants it.
std::string decodedOrRaw(std::string_view output, const AnsiDecoder& ansi);

// Windows only: converts ANSI code page bytes with MultiByteToWideChar; the text ends before the
// first zero character. Empty input gives empty text; fails with "MultiByteToWideChar failed".
Result<std::string> ansiToUtf8(std::string_view bytes);

}  // namespace tavenly
