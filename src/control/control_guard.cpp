/*
 * Decides from a few request facts whether a request is let in, and extracts the token from its
 * query. The Host check comes first, so a request under another name is refused before its method
 * or token counts. ControlService::State::handle calls tokenParameter, then decideControlAccess,
 * and keeps the extracted text alive because the facts only view it.
 */
#include "control/control_guard.h"

#include <boost/url/parse.hpp>
#include <charconv>

#include "common/constant_time.h"

namespace tavenly {
namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A host without a port is refused. In [::1]:8080 the last colon follows the bracket, leaving the
// name [::1] and the port text 8080.
bool hostNamesThisService(std::string_view host, uint16_t port) {
  const size_t colon = host.rfind(':');
  // "[::1]" alone has colons but no port; a port always follows the closing bracket.
  if (colon == std::string_view::npos || (host.find(']') != std::string_view::npos && colon < host.find(']'))) {
    return false;
  }
  const std::string_view name = host.substr(0, colon);
  const std::string_view portText = host.substr(colon + 1);
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), value);
  // The number must fill the whole text: 8080x stops the parse early and is refused.
  if (portText.empty() || ec != std::errc() || end != portText.data() + portText.size() || value != port) return false;
  return name == "127.0.0.1" || name == "[::1]" || equalsIgnoringCase(name, "localhost");
}

std::string_view bearerToken(std::string_view authorization) {
  constexpr std::string_view kScheme = "bearer ";
  if (authorization.size() <= kScheme.size() || !equalsIgnoringCase(authorization.substr(0, kScheme.size()), kScheme)) {
    return {};
  }
  return authorization.substr(kScheme.size());
}

}  // namespace

ControlAccess decideControlAccess(const ControlRequestFacts& request, std::string_view token, uint16_t port) {
  if (!hostNamesThisService(request.host, port)) return ControlAccess::wrongHost;
  // handle answers OPTIONS itself without running a route, so no token is needed here.
  if (request.method == "OPTIONS") return ControlAccess::allow;
  // Missing credentials arrive as empty text and must not match an empty token.
  if (token.empty()) return ControlAccess::unauthorized;
  // Both are compared, whatever the first gave, so the answer time tells nothing about which.
  const bool byQuery = constantTimeEquals(request.queryToken, token);
  const bool byHeader = constantTimeEquals(bearerToken(request.authorization), token);
  return byQuery || byHeader ? ControlAccess::allow : ControlAccess::unauthorized;
}

std::optional<std::string> allowedCorsOrigin(std::string_view origin) {
  if (origin == kDesktopPageOrigin) return std::string(origin);
  return std::nullopt;
}

std::string tokenParameter(std::string_view target) {
  auto url = boost::urls::parse_origin_form(target);
  if (!url) return {};
  auto params = url->params();
  auto it = params.find("token");
  // A bare ?token has no value and gives the same empty text as an absent one.
  if (it == params.end() || !(*it).has_value) return {};
  return (*it).value;
}

}  // namespace tavenly
