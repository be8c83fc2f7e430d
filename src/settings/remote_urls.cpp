#include "settings/remote_urls.h"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <optional>
#include <string>
#include "common/text.h"

namespace tavenly {
namespace {

enum class Toward { http, websocket };

// What one kind of address needs to know to be completed and checked.
struct AddressRules {
  const char* emptyMessage;
  const char* invalidMessage;
  const char* defaultPrefix;
};

constexpr AddressRules kServerRules{"remote server is empty", "invalid remote server address", "http://"};
constexpr AddressRules kAuthRules{"auth address is empty", "invalid auth address", "http://"};
constexpr AddressRules kWsRules{"ws address is empty", "invalid ws address", "ws://"};

// The parser lets a port with letters through by reading them as a path without its leading
// "/" ("http://host:8a/x"); an authority must be followed by an absolute path or nothing.
std::optional<std::string> portProblem(const boost::urls::url_view& parsed) {
  if (!parsed.has_authority()) return std::nullopt;
  const std::string_view path = parsed.encoded_path();
  if (path.empty() || path.front() == '/') return std::nullopt;
  std::string port = ":" + std::string(parsed.port()) + std::string(path.substr(0, path.find('/')));
  return "invalid port \"" + port + "\" after host";
}

// Parses `text` (trimmed, prefixed as the rules say) into an address with a lower-case scheme
// and a host, or the error text of the rules or of the parser.
Result<boost::urls::url> parseAddress(std::string_view text, const AddressRules& rules) {
  const std::string_view body = trimSpace(text);
  if (body.empty()) return fail(rules.emptyMessage);
  std::string full(body);
  if (full.find("://") == std::string::npos) full = rules.defaultPrefix + full;

  auto parsed = boost::urls::parse_uri(full);
  if (!parsed) return fail("invalid URL: " + parsed.error().message());
  if (auto problem = portProblem(*parsed)) return fail(*problem);
  boost::urls::url address(*parsed);
  address.normalize_scheme();
  if (address.encoded_host().empty()) return fail(rules.invalidMessage);
  return address;
}

void convertScheme(boost::urls::url& address, Toward toward) {
  const std::string_view scheme = address.scheme();
  if (toward == Toward::http) {
    if (scheme == "ws") address.set_scheme("http");
    if (scheme == "wss") address.set_scheme("https");
  } else {
    if (scheme == "http") address.set_scheme("ws");
    if (scheme == "https") address.set_scheme("wss");
  }
}

// Resolves an absolute path against `base` (RFC 3986, 5.2): scheme, user information, host
// and port stay; path, query and fragment come from the reference.
Result<boost::urls::url> withPath(boost::urls::url base, Toward toward, std::string_view path) {
  convertScheme(base, toward);
  boost::urls::url resolved;
  auto outcome = boost::urls::resolve(base, boost::urls::url_view(path), resolved);
  if (!outcome) return fail("invalid URL: " + outcome.error().message());
  return resolved;
}

Result<boost::urls::url> normalizeExplicit(std::string_view text, const AddressRules& rules, Toward toward,
                                           std::string_view defaultPath) {
  auto address = parseAddress(text, rules);
  if (!address) return address;
  const std::string_view path = address->encoded_path();
  if (path.empty() || path == "/") address->set_path(defaultPath);
  convertScheme(*address, toward);
  return address;
}

}  // namespace

Result<boost::urls::url> normalizeRemoteBaseURL(std::string_view text) {
  auto address = parseAddress(text, kServerRules);
  if (!address) return address;
  std::string_view path = address->encoded_path();
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  address->set_encoded_path(std::string(path));
  address->remove_query();
  address->remove_fragment();
  return address;
}

Result<RemoteURLs> buildRemoteURLs(std::string_view server) {
  auto base = normalizeRemoteBaseURL(server);
  if (!base) return Error{base.error()};
  auto auth = withPath(*base, Toward::http, kRemoteLoginPath);
  if (!auth) return Error{auth.error()};
  auto ws = withPath(*base, Toward::websocket, kRemoteWsPath);
  if (!ws) return Error{ws.error()};
  return RemoteURLs{std::move(*auth), std::move(*ws)};
}

Result<boost::urls::url> normalizeAuthURL(std::string_view text) {
  return normalizeExplicit(text, kAuthRules, Toward::http, kRemoteLoginPath);
}

Result<boost::urls::url> normalizeWsURL(std::string_view text) {
  return normalizeExplicit(text, kWsRules, Toward::websocket, kRemoteWsPath);
}

Result<RemoteURLs> buildRemoteURLsFromConfig(const RemoteConfig& config) {
  std::optional<boost::urls::url> auth;
  std::optional<boost::urls::url> ws;
  if (!config.AuthURL.empty()) {
    auto normalized = normalizeAuthURL(config.AuthURL);
    if (!normalized) return Error{normalized.error()};
    auth = std::move(*normalized);
  }
  if (!config.WsURL.empty()) {
    auto normalized = normalizeWsURL(config.WsURL);
    if (!normalized) return Error{normalized.error()};
    ws = std::move(*normalized);
  }
  if ((!auth || !ws) && !config.Server.empty()) {
    auto derived = buildRemoteURLs(config.Server);
    if (!derived) return Error{derived.error()};
    if (!auth) auth = std::move(derived->auth);
    if (!ws) ws = std::move(derived->ws);
  }
  if (!auth || !ws) return fail("auth or ws address is missing");
  return RemoteURLs{std::move(*auth), std::move(*ws)};
}

}  // namespace tavenly
