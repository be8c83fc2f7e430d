#include "jobs/base64.h"

#include <fmt/format.h>
#include <array>
#include <cstdint>

namespace tavenly {
namespace {

// Hand-written rather than taken from a library: documents arrive as tens of megabytes of
// Base64, and the libraries at hand are either lenient where we must refuse (OpenSSL skips
// blanks, Beast's decoder stops silently at bad input) or decode a character at a time.
// Four tables give each character's six bits already shifted to its place in the 24-bit group,
// and a flag bit above them for characters outside the alphabet, so one OR of four lookups
// both decodes a group and tells whether it was clean. This runs at memory-like speed; the
// rare groups with line breaks or padding take the careful path below.
constexpr uint32_t kInvalid = 0x01000000;

struct DecodeTables {
  std::array<uint32_t, 256> at[4];
};

constexpr int alphabetValue(unsigned c) {
  if (c >= 'A' && c <= 'Z') return static_cast<int>(c - 'A');
  if (c >= 'a' && c <= 'z') return static_cast<int>(c - 'a') + 26;
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0') + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

constexpr DecodeTables makeTables() {
  DecodeTables tables{};
  for (unsigned c = 0; c < 256; ++c) {
    int value = alphabetValue(c);
    for (unsigned position = 0; position < 4; ++position) {
      tables.at[position][c] = value < 0 ? kInvalid : static_cast<uint32_t>(value) << (6 * (3 - position));
    }
  }
  return tables;
}

constexpr DecodeTables kTables = makeTables();

bool isLineBreak(unsigned char c) { return c == '\r' || c == '\n'; }

Error invalidAt(size_t offset) { return fail(fmt::format("illegal base64 data at input byte {}", offset)); }

// Decodes `size` bytes at `in` to `out`, which may be `in` itself: every group is read whole
// before its (shorter) output is written, and the output never overtakes the input.
// Returns the decoded length.
Result<size_t> decodeInto(const unsigned char* in, size_t size, unsigned char* out) {
  unsigned char* o = out;
  size_t i = 0;

  for (;;) {
    while (i + 4 <= size) {
      uint32_t group =
          kTables.at[0][in[i]] | kTables.at[1][in[i + 1]] | kTables.at[2][in[i + 2]] | kTables.at[3][in[i + 3]];
      if ((group & kInvalid) != 0) {
        break;
      }
      o[0] = static_cast<unsigned char>(group >> 16);
      o[1] = static_cast<unsigned char>(group >> 8);
      o[2] = static_cast<unsigned char>(group);
      o += 3;
      i += 4;
    }

    // Line breaks between groups, as in MIME's 76-character lines, cost no more than a skip.
    if (i < size && isLineBreak(in[i])) {
      while (i < size && isLineBreak(in[i])) {
        ++i;
      }
      continue;
    }

    // Careful path: gather the next group across line breaks, then check it and its padding.
    unsigned char chars[4];
    size_t offsets[4];
    size_t count = 0;
    while (count < 4 && i < size) {
      if (!isLineBreak(in[i])) {
        chars[count] = in[i];
        offsets[count] = i;
        ++count;
      }
      ++i;
    }
    if (count == 0) {
      break;
    }
    if (count < 4) {
      return invalidAt(size);
    }
    for (size_t k = 0; k < 2; ++k) {
      if (alphabetValue(chars[k]) < 0) return invalidAt(offsets[k]);
    }
    if (chars[2] == '=' && chars[3] != '=') {
      return invalidAt(offsets[3]);
    }
    for (size_t k = 2; k < 4; ++k) {
      if (chars[k] != '=' && alphabetValue(chars[k]) < 0) return invalidAt(offsets[k]);
    }
    const size_t padding = chars[2] == '=' ? 2 : (chars[3] == '=' ? 1 : 0);
    uint32_t group = 0;
    for (size_t k = 0; k < 4 - padding; ++k) {
      group |= kTables.at[k][chars[k]];
    }
    const size_t bytes = 3 - padding;
    for (size_t k = 0; k < bytes; ++k) {
      o[k] = static_cast<unsigned char>(group >> (16 - 8 * k));
    }
    o += bytes;
    if (padding > 0) {
      // Only line breaks may follow the padding.
      for (; i < size; ++i) {
        if (!isLineBreak(in[i])) return invalidAt(i);
      }
      break;
    }
  }

  return static_cast<size_t>(o - out);
}

}  // namespace

Result<std::string> decodeBase64Strict(std::string_view text) {
  std::string out(text.size() / 4 * 3, '\0');
  Result<size_t> size = decodeInto(reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                                   reinterpret_cast<unsigned char*>(out.data()));
  if (!size) return fail(size.error());
  out.resize(*size);
  return out;
}

Status decodeBase64InPlace(boost::json::string& text, size_t from) {
  auto* data = reinterpret_cast<unsigned char*>(text.data());
  Result<size_t> size = decodeInto(data + from, text.size() - from, data);
  if (!size) return fail(size.error());
  text.resize(*size);
  return {};
}

}  // namespace tavenly
