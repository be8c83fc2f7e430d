#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace tavenly {

// Which web sites may use the endpoint. A client without an Origin header is a program on
// this machine, not a page: the policy does not apply to it (the key and the loopback rule do).
enum class SiteMode {
  ask,   // listed sites as listed; any other site is asked about once, in the main window
  list,  // only allowed sites; the rest are refused before the upgrade
  any,   // every site, as long as the key and the loopback rule admit the client
};

// Returns the mode named "ask", "list" or "any" (exactly), or nothing for any other text.
std::optional<SiteMode> siteModeNamed(std::string_view name);

// Returns the name of `mode`: "ask", "list" or "any".
std::string_view siteModeName(SiteMode mode);

// Returns `origin` as sites are compared: scheme and host in lower case, the scheme's default
// port dropped, no trailing slash ("https://Shop.Example:443/" -> "https://shop.example").
// Accepts http and https (and ws, wss) with a host and an optional port, nothing else: no
// path, query, fragment or user. Fails with "not a site origin: TEXT" otherwise; "null" (a
// file:// page or a sandboxed frame) is no site and fails too.
Result<std::string> normaliseOrigin(std::string_view origin);

// The policy in force: the mode and the normalised origins of the settings' lists.
struct SiteAccess {
  SiteMode mode = SiteMode::any;
  std::set<std::string, std::less<>> allowed;
  std::set<std::string, std::less<>> blocked;
};

// Returns the policy of a settings record: `modeName` empty means `defaultMode`; an unknown
// name means "list", the mode that admits least, and is reported in `problems`, as is any
// list entry that is no site origin (left out of the policy).
SiteAccess siteAccessFrom(std::string_view modeName, const std::vector<std::string>& allowedSites,
                          const std::vector<std::string>& blockedSites, SiteMode defaultMode,
                          std::vector<std::string>* problems = nullptr);

enum class SiteVerdict {
  admit,   // not subject to the policy, or allowed
  refuse,  // HTTP 403 "Site not allowed"
  ask,     // upgrade, then wait for the person's answer
};

// What the policy decides for a handshake whose Origin header is `origin` (nothing when the
// request has none). `site` receives the normalised origin, or the header as sent when it is
// no site origin ("null", garbage), for the log and the prompt.
//  - no Origin header: admit, under every mode;
//  - "any": admit;
//  - blocked: refuse, also when allowed too;
//  - allowed: admit;
//  - "null" or no site origin: refuse (it cannot be told apart from every other file:// page
//    or sandboxed frame, so it can be neither remembered nor asked about);
//  - otherwise "list" refuses and "ask" asks.
SiteVerdict judgeSite(const SiteAccess& policy, const std::optional<std::string_view>& origin, std::string& site);

}  // namespace tavenly
