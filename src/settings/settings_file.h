#pragma once

#include <functional>
#include <optional>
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

// Returns the settings file text: one JSON object with the eighteen keys in record order (then
// "sitePolicy", "allowedSites" and "blockedSites", each only when set),
// two-space indentation, no final line feed, "<", ">" and "&" escaped as \u003c, \u003e and
// \u0026. Secret fields go through `encodeSecret`; its first failure is returned.
Result<std::string> encodeSettingsFile(const AppSettings& settings, const SecretEncoder& encodeSecret);

// Where a settings text stops being a settings object, for a person to find it in an editor.
struct SettingsTextError {
  size_t line = 0;    // 1-based
  size_t column = 0;  // 1-based, in characters
  std::string reason;
};

// Applies the members of a JSON object in `text` to `settings`: keys match fields without
// regard to letter case, unknown keys and values of the wrong type are skipped, absent keys
// leave fields unchanged (but the site fields, which are written only when set, are cleared); a whole number for
// serverPort is taken as its decimal text; secret fields go through `decodeSecret`. Returns nothing when applied;
// returns where and why, with `settings` untouched, when the text is not valid JSON or not an object (null counts as an
// object without members).
std::optional<SettingsTextError> applySettingsFile(std::string_view text, AppSettings& settings,
                                                   const SecretDecoder& decodeSecret);

// Returns an error naming the first text field (by its file key) that holds a control
// character (C0, DEL or C1), such as "remoteClientName contains a control character"; such
// values would end up split across header or log lines. Also fails with "sitePolicy must be
// "ask", "list" or "any"" and "allowedSites: not a site origin: TEXT" (or blockedSites).
Status checkSettingsValues(const AppSettings& settings);

// Writes every site of the allowed and blocked lists as sites are compared
// ("https://Shop.Example:443" -> "https://shop.example") and drops repeats; an entry that is
// no site origin stays as it is (checkSettingsValues reports it).
void normaliseSiteLists(AppSettings& settings);

// Returns whether `text` is a JSON object (or null) without a member spelled exactly `key`;
// false when it is no JSON or not an object.
bool lacksExactKey(std::string_view text, std::string_view key);

// Returns `text` as a JSON string literal with the escapes of the settings file; invalid UTF-8
// becomes U+FFFD.
std::string quoteJsonString(std::string_view text);

}  // namespace tavenly
