/*
 * Reduces web origins to one comparable spelling and decides from the configured mode and lists
 * whether a site may connect. siteAccessFrom builds the policy from settings, and judgeSite
 * applies it to a handshake. Both pass their text through normaliseOrigin, so a list entry and a
 * header match by plain string equality. Nothing here keeps state between calls.
 */
#include "endpoint/site_policy.h"

#include <boost/url/parse.hpp>
#include <charconv>

namespace tavenly {
namespace {

std::string lowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Changes only A to Z, independent of the locale; other bytes stay as they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Expects one of the four accepted schemes, already in lower case; ws falls to 80 along with http.
std::string_view defaultPortOf(std::string_view scheme) { return scheme == "https" || scheme == "wss" ? "443" : "80"; }

}  // namespace

std::optional<SiteMode> siteModeNamed(std::string_view name) {
  if (name == "ask") return SiteMode::ask;
  if (name == "list") return SiteMode::list;
  if (name == "any") return SiteMode::any;
  return std::nullopt;
}

std::string_view siteModeName(SiteMode mode) {
  switch (mode) {
    case SiteMode::ask:
      return "ask";
    case SiteMode::list:
      return "list";
    case SiteMode::any:
      break;
  }
  return "any";
}

Result<std::string> normaliseOrigin(std::string_view origin) {
  const auto invalid = [&] { return fail("not a site origin: " + std::string(origin)); };
  auto parsed = boost::urls::parse_uri(origin);
  if (!parsed) return invalid();
  const boost::urls::url_view& url = *parsed;
  const std::string scheme = lowerAscii(url.scheme());
  if (scheme != "http" && scheme != "https" && scheme != "ws" && scheme != "wss") return invalid();
  if (!url.has_authority() || url.has_userinfo() || url.has_query() || url.has_fragment()) return invalid();
  if (!url.encoded_path().empty() && url.encoded_path() != "/") return invalid();
  // The encoded host keeps the brackets of an IPv6 address, so a port can be appended without
  // ambiguity.
  const std::string_view host = url.encoded_host();
  // Percent signs would give one host several spellings; no browser sends them in an origin.
  if (host.empty() || host.find('%') != std::string_view::npos) return invalid();
  std::string site = scheme + "://" + lowerAscii(host);
  if (url.has_port()) {
    const std::string_view port = url.port();
    unsigned number = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (port.empty() || ec != std::errc() || end != port.data() + port.size() || number > 65535) return invalid();
    // Printing the parsed number drops leading zeros, so ":08080" becomes ":8080", and ":0443"
    // under https counts as the default and disappears.
    const std::string canonical = std::to_string(number);
    if (canonical != defaultPortOf(scheme)) site += ":" + canonical;
  }
  return site;
}

SiteAccess siteAccessFrom(std::string_view modeName, const std::vector<std::string>& allowedSites,
                          const std::vector<std::string>& blockedSites, SiteMode defaultMode,
                          std::vector<std::string>* problems) {
  SiteAccess policy;
  policy.mode = defaultMode;
  if (!modeName.empty()) {
    // Names match exactly, so "Ask" is unknown and ends in the branch below, whatever defaultMode
    // is.
    if (auto mode = siteModeNamed(modeName)) {
      policy.mode = *mode;
    } else {
      // A slip in a hand-edited file must not open the printers to every page.
      policy.mode = SiteMode::list;
      if (problems) {
        problems->push_back("Settings: sitePolicy \"" + std::string(modeName) +
                            "\" is not ask, list or any; only allowed sites may connect");
      }
    }
  }
  const auto collect = [&](const std::vector<std::string>& sites, std::string_view key,
                           std::set<std::string, std::less<>>& into) {
    for (const std::string& site : sites) {
      if (auto normal = normaliseOrigin(site)) {
        into.insert(std::move(*normal));
      } else if (problems) {
        problems->push_back("Settings: " + std::string(key) + ": " + normal.error() + " (ignored)");
      }
    }
  };
  collect(allowedSites, "allowedSites", policy.allowed);
  collect(blockedSites, "blockedSites", policy.blocked);
  return policy;
}

SiteVerdict judgeSite(const SiteAccess& policy, const std::optional<std::string_view>& origin, std::string& site) {
  site.clear();
  if (!origin) return SiteVerdict::admit;
  auto normal = normaliseOrigin(*origin);
  // Set before any verdict, so the caller has a text to log even for a refusal.
  site = normal ? *normal : std::string(*origin);
  if (policy.mode == SiteMode::any) return SiteVerdict::admit;
  if (!normal) return SiteVerdict::refuse;
  if (policy.blocked.contains(*normal)) return SiteVerdict::refuse;
  if (policy.allowed.contains(*normal)) return SiteVerdict::admit;
  // Only a normalised origin gets this far, so different spellings of a site lead to the same
  // question.
  return policy.mode == SiteMode::ask ? SiteVerdict::ask : SiteVerdict::refuse;
}

}  // namespace tavenly
