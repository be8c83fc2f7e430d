/*
 * Decodes UTF-8 one code point at a time and builds trimming, case mapping and caseless comparison
 * on that. A result of 0 from decodeUtf8 means no valid sequence starts there; callers then stop
 * or step over a single byte, so their loops always end. Case mapping looks code points up in the
 * included range tables and writes them back through appendUtf8. Trimming returns a view into the
 * caller's bytes, which must outlive it.
 */
#include "common/text.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace tavenly {
namespace {

struct CaseRange {
  char32_t first;
  char32_t last;
  int32_t stride;
  int32_t delta;
};

#include "common/unicode_case_table.inc"

// A range covers every stride-th code point from first to last and shifts each by delta. With
// first 0x100, stride 2 and delta 1, 0x102 becomes 0x103, while 0x101 is off the stride and stays
// as it is.
template <size_t N>
char32_t mapRune(const CaseRange (&table)[N], char32_t c) {
  // Ranges are sorted and disjoint: the candidate is the last range starting at or before c.
  const auto after = std::upper_bound(std::begin(table), std::end(table), c,
                                      [](char32_t v, const CaseRange& r) { return v < r.first; });
  // No range starts at or before c, so there is no previous element to step back to.
  if (after == std::begin(table)) return c;
  const CaseRange& range = *std::prev(after);
  if (c > range.last || (c - range.first) % static_cast<char32_t>(range.stride) != 0) return c;
  return static_cast<char32_t>(static_cast<int32_t>(c) + range.delta);
}

bool isSpaceRune(char32_t c) {
  switch (c) {
    case U' ':
    case U'\t':
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Returns the length of the UTF-8 sequence that ends at the end of `text`, when it is valid
// and a white space character; 0 otherwise.
size_t trailingSpaceLength(std::string_view text) {
  const size_t longest = std::min<size_t>(text.size(), 4);
  // Tries ever longer suffixes. For the bytes C2 A0, A0 alone cannot start a sequence; then both
  // decode to U+00A0 and 2 is returned.
  for (size_t length = 1; length <= longest; ++length) {
    char32_t c = 0;
    if (decodeUtf8(text.substr(text.size() - length), c) == length) return isSpaceRune(c) ? length : 0;
  }
  return 0;
}

// The letter a code point stands for when letter case is ignored.
char32_t foldRune(char32_t c) {
  // The round trip below would turn both into a plain i: U+0131 upper-cases to I, and U+0130
  // lower-cases to i.
  if (c == 0x130 || c == 0x131) return c;
  return toLowerRune(toUpperRune(c));
}

template <class Map>
std::string mapText(std::string_view text, Map map) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    char32_t c = 0;
    const size_t length = decodeUtf8(text, c);
    // An undecodable byte is copied unchanged and decoding resumes at the very next one.
    if (length == 0) {
      out.push_back(text.front());
      text.remove_prefix(1);
      continue;
    }
    appendUtf8(out, map(c));
    text.remove_prefix(length);
  }
  return out;
}

}  // namespace

// codePoint may hold a partial value when 0 is returned, so callers must test the length first.
size_t decodeUtf8(std::string_view text, char32_t& codePoint) {
  if (text.empty()) return 0;
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  size_t length = 0;
  char32_t minimum = 0;
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, minimum = 0x80, codePoint = lead & 0x1Fu;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, minimum = 0x800, codePoint = lead & 0x0Fu;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, minimum = 0x10000, codePoint = lead & 0x07u;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    codePoint = (codePoint << 6) | (byte(i) & 0x3Fu);
  }
  // Rejects overlong forms, surrogates and values past the Unicode range. C0 AF would give 0x2F,
  // below the two-byte minimum of 0x80, so it returns 0.
  if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return 0;
  return length;
}

void appendUtf8(std::string& out, char32_t c) {
  const auto put = [&](char32_t bits) { out.push_back(static_cast<char>(bits)); };
  if (c < 0x80) {
    put(c);
  } else if (c < 0x800) {
    // U+00DC gives C3 (C0 | 03) and then 9C (80 | 1C).
    put(0xC0 | (c >> 6));
    put(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    put(0xE0 | (c >> 12));
    put(0x80 | ((c >> 6) & 0x3F));
    put(0x80 | (c & 0x3F));
  } else {
    put(0xF0 | (c >> 18));
    put(0x80 | ((c >> 12) & 0x3F));
    put(0x80 | ((c >> 6) & 0x3F));
    put(0x80 | (c & 0x3F));
  }
}

char32_t toLowerRune(char32_t c) { return mapRune(kToLower, c); }

char32_t toUpperRune(char32_t c) { return mapRune(kToUpper, c); }

std::string_view trimSpace(std::string_view text) {
  for (;;) {
    char32_t c = 0;
    const size_t length = decodeUtf8(text, c);
    if (length == 0 || !isSpaceRune(c)) break;
    text.remove_prefix(length);
  }
  while (const size_t length = trailingSpaceLength(text)) text.remove_suffix(length);
  return text;
}

bool isBlank(std::string_view text) { return trimSpace(text).empty(); }

std::string firstNonEmpty(std::initializer_list<std::string_view> texts) {
  for (std::string_view text : texts) {
    const std::string_view trimmed = trimSpace(text);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return {};
}

std::string toLower(std::string_view text) { return mapText(text, toLowerRune); }

std::string toUpper(std::string_view text) { return mapText(text, toUpperRune); }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  while (!a.empty() && !b.empty()) {
    char32_t ca = 0;
    char32_t cb = 0;
    const size_t la = decodeUtf8(a, ca);
    const size_t lb = decodeUtf8(b, cb);
    if (la == 0 || lb == 0) {
      // Invalid bytes match only the same bytes.
      if (la != lb || a.front() != b.front()) return false;
      a.remove_prefix(1);
      b.remove_prefix(1);
      continue;
    }
    if (ca != cb && foldRune(ca) != foldRune(cb)) return false;
    // Equal letters may differ in length: k takes one byte and the Kelvin sign three, so the sizes
    // of the texts cannot be compared up front.
    a.remove_prefix(la);
    b.remove_prefix(lb);
  }
  // Bytes left on either side mean that one text matched only the start of the other.
  return a.empty() && b.empty();
}

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace tavenly
