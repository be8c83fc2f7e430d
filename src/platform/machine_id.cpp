/*
 * Derives an application-specific id from a machine id and finds the raw id among candidate files.
 * The raw text is trimmed and, where possible, parsed into 16 bytes; these key an HMAC over the
 * application id, and the marked start of the digest becomes the result. Error messages do not
 * contain the raw id.
 */
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <fstream>
#include <optional>
#include <sstream>

#include "common/text.h"
#include "platform/machine_id.h"
#include "platform/paths.h"

namespace tavenly {
namespace {

// Returns the 16 bytes of an id written as 32 hex digits with optional braces, dashes and blanks.
std::optional<std::array<uint8_t, 16>> idBytes(std::string_view text) {
  // Braces come off only as a pair; a lone one fails the digit check below.
  if (text.size() >= 2 && text.front() == '{' && text.back() == '}') text = trimSpace(text.substr(1, text.size() - 2));
  std::array<uint8_t, 16> bytes{};
  size_t digits = 0;
  for (const char c : text) {
    if (c == '-' || c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    const int value = hexDigitValue(c);
    // A 33rd digit must stop here, since index 32 / 2 = 16 is past the end of the array.
    if (value < 0 || digits == 32) return std::nullopt;
    // Two digits fill a byte, high half first: "a7" gives 0x0a, then 0xa7.
    bytes[digits / 2] = static_cast<uint8_t>((bytes[digits / 2] << 4) | value);
    ++digits;
  }
  if (digits != 32) return std::nullopt;
  return bytes;
}

}  // namespace

Result<std::string> appSpecificMachineId(std::string_view machineId, const std::array<uint8_t, 16>& appId) {
  const std::string_view trimmed = trimSpace(machineId);
  if (trimmed.empty()) return fail("machine id is empty");
  const auto bytes = idBytes(trimmed);
  // The key points into bytes or the caller's text, so both must live until HMAC returns.
  const void* key = bytes ? static_cast<const void*>(bytes->data()) : static_cast<const void*>(trimmed.data());
  const size_t keyLength = bytes ? bytes->size() : trimmed.size();

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  if (HMAC(EVP_sha256(), key, static_cast<int>(keyLength), appId.data(), appId.size(), digest, &digestLength) ==
          nullptr ||
      digestLength < 16) {
    return fail("cannot hash the machine id");
  }
  // The version and variant bits make it a well-formed random UUID, as systemd marks it.
  digest[6] = static_cast<unsigned char>((digest[6] & 0x0F) | 0x40);
  // Keeps the low six bits and sets the top two to binary 10, so 0xFF becomes 0xBF.
  digest[8] = static_cast<unsigned char>((digest[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < 16; ++i) {
    out += kHex[static_cast<size_t>(digest[i] >> 4)];
    out += kHex[static_cast<size_t>(digest[i] & 0x0F)];
  }
  return out;
}

Result<std::string> readFirstMachineIdFile(const std::vector<std::filesystem::path>& candidates) {
  // This is the answer for an empty list; otherwise each failed candidate replaces it.
  std::string lastError = "machine id is empty";
  for (const auto& file : candidates) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      lastError = "open " + pathToUtf8(file) + ": cannot be read";
      continue;
    }
    std::ostringstream content;
    content << in.rdbuf();
    std::string text = content.str();
    // A freshly installed system may hold an empty file until its first boot completes.
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
      lastError = "machine id is empty";
      continue;
    }
    // Line ends are kept, as appSpecificMachineId trims its input.
    return text;
  }
  return fail(lastError);
}

}  // namespace tavenly
