#include <windows.h>
// dpapi.h needs the types of windows.h and wincrypt.h first.
#include <dpapi.h>
#include <wincrypt.h>

#include <string>
#include <system_error>

#include "platform/secret_store.h"

namespace tavenly {
namespace {

std::string lastErrorReason() { return std::system_category().message(static_cast<int>(GetLastError())); }

// The settings file is shared by every process of the program on the machine, so secrets are
// protected in the machine scope rather than one user's.
constexpr DWORD kProtectFlags = CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_UI_FORBIDDEN;

}  // namespace

Result<std::string> sealSecretPlatform(const std::filesystem::path&, std::string_view plain) {
  DATA_BLOB in{static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
  DATA_BLOB out{};
  if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, kProtectFlags, &out)) {
    return fail("protect secret: " + lastErrorReason());
  }
  std::string sealed(reinterpret_cast<const char*>(out.pbData), out.cbData);
  LocalFree(out.pbData);
  return std::string(kDpapiSecretPrefix) + encodeBase64(sealed);
}

Result<std::string> openSecretPlatform(const std::filesystem::path&, std::string_view stored) {
  if (!stored.starts_with(kDpapiSecretPrefix)) return fail("secret was protected on another platform");
  auto sealed = decodeBase64(stored.substr(kDpapiSecretPrefix.size()));
  if (!sealed) return fail("protected secret is damaged");
  DATA_BLOB in{static_cast<DWORD>(sealed->size()), reinterpret_cast<BYTE*>(sealed->data())};
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    return fail("protected secret cannot be decrypted: " + lastErrorReason());
  }
  std::string plain(reinterpret_cast<const char*>(out.pbData), out.cbData);
  SecureZeroMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return plain;
}

}  // namespace tavenly
