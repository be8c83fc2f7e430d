/*
 * Decides whether a secret needs sealing or opening and leaves the cryptography to the platform
 * halves. An empty secret is stored empty, and text without a marker is returned as it is, so the
 * empty one survives the round trip. The Base64 pair turns bytes into storable text and back.
 */
#include "platform/secret_store.h"

#include <openssl/evp.h>

#include <limits>

namespace tavenly {

bool isProtectedSecret(std::string_view stored) {
  return stored.starts_with(kAesSecretPrefix) || stored.starts_with(kDpapiSecretPrefix);
}

Result<std::string> protectSecret(const std::filesystem::path& keyDir, std::string_view plain) {
  if (plain.empty()) return std::string();
  return sealSecretPlatform(keyDir, plain);
}

Result<std::string> unprotectSecret(const std::filesystem::path& keyDir, std::string_view stored) {
  if (!isProtectedSecret(stored)) return std::string(stored);
  return openSecretPlatform(keyDir, stored);
}

std::string encodeBase64(std::string_view bytes) {
  // Each started group of three bytes takes four characters: 4 bytes give 4 * (6 / 3) = 8.
  // EVP_EncodeBlock also writes a null after them, which lands on the string's own terminator.
  std::string text(4 * ((bytes.size() + 2) / 3), '\0');
  const int length =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  text.resize(static_cast<size_t>(length));
  return text;
}

Result<std::string> decodeBase64(std::string_view text) {
  // EVP_DecodeBlock tolerates blanks and counts padding as data; only strict input is ours.
  if (text.size() % 4 != 0 || text.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
    return fail("invalid base64");
  }
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') return fail("invalid base64");
  }
  std::string bytes(text.size() / 4 * 3, '\0');
  const int length =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                      reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (length < 0) return fail("invalid base64");
  // "QQ==" decodes to a length of 3; its two padding characters are subtracted, leaving 1 byte.
  size_t padding = 0;
  if (!text.empty() && text.back() == '=') ++padding;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++padding;
  bytes.resize(static_cast<size_t>(length) - padding);
  return bytes;
}

}  // namespace tavenly
