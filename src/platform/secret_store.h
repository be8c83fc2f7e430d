#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tavenly {

// Protected secrets are stored as a marker followed by Base64: "enc:v1:" for AES-256-GCM with
// the installation's key file (Linux), "dpapi:" for the Windows data-protection facility.
inline constexpr std::string_view kAesSecretPrefix = "enc:v1:";
inline constexpr std::string_view kDpapiSecretPrefix = "dpapi:";

// Returns whether `stored` carries one of the protected-value markers.
bool isProtectedSecret(std::string_view stored);

// Returns the protected text form of `plain`, using `keyDir` for the installation's key (created
// there on first use, readable by its owner only). An empty secret stays empty. Fails when the
// key cannot be created or read or the encryption fails; the secret is never returned in clear.
Result<std::string> protectSecret(const std::filesystem::path& keyDir, std::string_view plain);

// Returns the plain text of a stored secret: a value without a protected marker (written by
// an older version) is returned unchanged. Fails when a protected value cannot be opened
// (missing or different key, damaged text, a marker of another platform).
Result<std::string> unprotectSecret(const std::filesystem::path& keyDir, std::string_view stored);

// Returns the standard Base64 form (RFC 4648, padded) of `bytes`.
std::string encodeBase64(std::string_view bytes);

// Returns the bytes of padded standard Base64 text. Fails with "invalid base64" otherwise.
Result<std::string> decodeBase64(std::string_view text);

// Platform halves of protectSecret / unprotectSecret: seal a non-empty secret into its full
// marked form, and open a marked value.
Result<std::string> sealSecretPlatform(const std::filesystem::path& keyDir, std::string_view plain);
Result<std::string> openSecretPlatform(const std::filesystem::path& keyDir, std::string_view stored);

}  // namespace tavenly
