#include <openssl/sha.h>

#include <array>

#include "platform/single_instance.h"

namespace tavenly {

std::string instanceIdForMode(const std::string& mode) {
  std::string id(kMainInstanceId);
  if (mode != "main") id += "-" + mode;
  return id;
}

std::string singleInstanceName(std::string_view modeId, std::string_view userId, std::string_view dataDir) {
  // Everything is hashed: a path may be longer than a socket address allows, and a separator
  // that cannot occur in any of them keeps ("a", "bc") apart from ("ab", "c").
  std::string key;
  key.append(modeId).push_back('\0');
  key.append(userId).push_back('\0');
  key.append(dataDir);
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest.data());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name;
  for (size_t i = 0; i < 16; ++i) {
    name.push_back(kHex[digest[i] >> 4]);
    name.push_back(kHex[digest[i] & 0x0f]);
  }
  return name;
}

}  // namespace tavenly
