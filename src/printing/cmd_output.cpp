/*
 * Turns the raw output of a command into UTF-8. decodeCmdOutput looks at the first two bytes to
 * choose between the built-in UTF-16 decoder and the ANSI decoder handed in, and decodedOrRaw puts
 * a fallback on top for callers that want text whatever happens.
 */
#include "printing/cmd_output.h"

#include <cstdint>

namespace tavenly {
namespace {

// Picks the sequence length by the size of the code point: U+20AC takes the three-byte branch and
// gives E2 82 AC. Surrogates are not filtered here; the caller must replace them first.
void appendUtf8(std::string& out, uint32_t codePoint) {
  if (codePoint < 0x80) {
    out += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    out += static_cast<char>(0xC0 | (codePoint >> 6));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    out += static_cast<char>(0xE0 | (codePoint >> 12));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (codePoint >> 18));
    out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
}

}  // namespace

std::string utf16LeToUtf8(std::string_view bytes) {
  constexpr uint32_t kReplacement = 0xFFFD;
  std::string out;
  out.reserve(bytes.size() / 2);
  auto unitAt = [&](size_t index) -> uint32_t {
    const auto low = static_cast<unsigned char>(bytes[index * 2]);
    // Five bytes make three units, the last one pairing the fifth byte with zero.
    const auto high = index * 2 + 1 < bytes.size() ? static_cast<unsigned char>(bytes[index * 2 + 1]) : 0u;
    return static_cast<uint32_t>(low | (high << 8));
  };
  const size_t units = (bytes.size() + 1) / 2;
  for (size_t i = 0; i < units; ++i) {
    const uint32_t unit = unitAt(i);
    if (unit == 0) break;
    // A high surrogate at the very end has no partner to read and falls through to the
    // replacement.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units) {
      const uint32_t next = unitAt(i + 1);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
        // The low half is used up; without this step it would be decoded again as unpaired.
        ++i;
        continue;
      }
    }
    appendUtf8(out, (unit >= 0xD800 && unit <= 0xDFFF) ? kReplacement : unit);
  }
  return out;
}

Result<std::string> decodeCmdOutput(std::string_view output, const AnsiDecoder& ansi) {
  if (output.size() >= 2 && static_cast<unsigned char>(output[0]) == 0xFF &&
      static_cast<unsigned char>(output[1]) == 0xFE) {
    return utf16LeToUtf8(output.substr(2));
  }
  return ansi(output);
}

std::string decodedOrRaw(std::string_view output, const AnsiDecoder& ansi) {
  Result<std::string> text = decodeCmdOutput(output, ansi);
  return text ? std::move(*text) : std::string(output);
}

}  // namespace tavenly
