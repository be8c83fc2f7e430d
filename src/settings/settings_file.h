#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "settings/app_settings.h"

namespace tavenly {

// Turns a secret field's plain text into its stored form; fails when it cannot.
using SecretEncoder = std::function<Result<std::string>(std::string_view plain)>;

// Turns a secret field's stored form back into plain text; `key` names the field ("serverKey")
// so that a failure can be reported. Returns the text the field takes.
using SecretDecoder = std::function<std::string(std::string_view key, std::string_view stored)>;

// Returns the settings file text: one JSON object with the eighteen keys in record order,
// two-space indentation, no final line feed, "<", ">" and "&" escaped as \u003c, \u003e and
// \u0026. Secret fields go through `encodeSecret`; its first failure is returned.
Result<std::string> encodeSettingsFile(const AppSettings& settings, const SecretEncoder& encodeSecret);

// Applies the members of a JSON object in `text` to `settings`: keys match fields without
// regard to letter case, unknown keys and values of the wrong type are skipped, absent keys
// leave fields unchanged; secret fields go through `decodeSecret`. Returns false, with
// `settings` untouched, when the text is not valid JSON or not an object (null counts as an
// object without members).
bool applySettingsFile(std::string_view text, AppSettings& settings, const SecretDecoder& decodeSecret);

// Returns whether `text` is a JSON object (or null) without a member spelled exactly `key`;
// false when it is no JSON or not an object.
bool lacksExactKey(std::string_view text, std::string_view key);

// Returns `text` as a JSON string literal with the escapes of the settings file; invalid UTF-8
// becomes U+FFFD.
std::string quoteJsonString(std::string_view text);

}  // namespace tavenly
