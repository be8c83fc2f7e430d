#include "common/log_text.h"

#include <fmt/format.h>

#include "common/text.h"

namespace tavenly {
namespace {

// Code points above U+009F that change how a line looks rather than what it says: line and
// paragraph separators (a new line to some viewers) and the bidirectional marks, embeddings,
// overrides and isolates, which can show a name or a path in another order than its bytes.
bool changesTheLook(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string escapeForLog(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      char32_t codePoint = 0;
      const size_t length = decodeUtf8(text.substr(i), codePoint);
      if (length > 0 && ((codePoint >= 0x80 && codePoint <= 0x9F) || changesTheLook(codePoint))) {
        out += fmt::format("\\u{:04x}", static_cast<uint32_t>(codePoint));
        i += length - 1;
        continue;
      }
      out.push_back(c);
      continue;
    }
    if (byte >= 0x20 && byte != 0x7F) {
      out.push_back(c);
      continue;
    }
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += fmt::format("\\x{:02x}", byte);
    }
  }
  return out;
}

std::string_view utf8Prefix(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t end = limit;
  // Step back over continuation bytes so no character is cut in two; a character has at most
  // three of them, and stray ones beyond that are no character to keep whole.
  while (end > 0 && limit - end < 3 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string cutForLog(std::string text, size_t limit, size_t wholeSize) {
  text.resize(utf8Prefix(text, limit).size());
  text += fmt::format("{}{} bytes]", kShortenedMarker, wholeSize);
  return text;
}

std::string shortenForLog(std::string text, size_t limit) {
  if (text.size() <= limit) return text;
  const size_t whole = text.size();
  return cutForLog(std::move(text), limit, whole);
}

}  // namespace tavenly
