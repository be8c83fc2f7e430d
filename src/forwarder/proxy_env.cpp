/*
 * Decides from environment variables whether a connection goes through an HTTP proxy. proxyFor
 * drives the rest: it lets loopback targets go direct, picks the variable by scheme, asks
 * noProxyMatches about exemptions and only then parses the proxy address. Hosts are compared as
 * lower-case text or, when they parse as IP addresses, by their bytes. Nothing is kept between
 * calls; an empty optional means a direct connection, a failure an unusable proxy address.
 */
#include "forwarder/proxy_env.h"

#include <algorithm>
#include <array>
#include <boost/asio/ip/address.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <cctype>
#include <cstdint>

#include "common/text.h"
#include "platform/secret_store.h"

namespace tavenly {
namespace {

std::string lowerAscii(std::string_view text) {
  std::string lower(text);
  // The inner cast is needed because std::tolower is undefined for the negative values a plain
  // char can hold.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// Returns the first of `names` that is set to something not blank.
std::optional<std::string> firstSet(const EnvLookup& env, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    auto value = env(name);
    // A blank value falls through to the next name, so an https_proxy of spaces does not hide
    // HTTPS_PROXY.
    if (value && !isBlank(*value)) return std::string(trimSpace(*value));
  }
  return std::nullopt;
}

std::optional<boost::asio::ip::address> parseIp(std::string_view text) {
  boost::system::error_code ec;
  auto address = boost::asio::ip::make_address(std::string(text), ec);
  if (ec) return std::nullopt;
  return address;
}

// Returns whether the first `bits` bits of two addresses of the same family agree.
bool samePrefix(const boost::asio::ip::address& a, const boost::asio::ip::address& b, unsigned bits) {
  auto bytesOf = [](const boost::asio::ip::address& address) {
    std::array<unsigned char, 16> bytes{};
    if (address.is_v4()) {
      auto v4 = address.to_v4().to_bytes();
      std::copy(v4.begin(), v4.end(), bytes.begin());
    } else {
      bytes = address.to_v6().to_bytes();
    }
    return bytes;
  };
  const auto x = bytesOf(a);
  const auto y = bytesOf(b);
  for (unsigned i = 0; i < bits; ++i) {
    const unsigned mask = 0x80u >> (i % 8);
    if ((x[i / 8] & mask) != (y[i / 8] & mask)) return false;
  }
  return true;
}

// Expects a non-empty entry and a host in lower case without trailing dots. Apart from "*", an IP
// host is compared with IP entries only, not by name.
bool entryMatches(std::string_view entry, const std::string& host, const std::optional<boost::asio::ip::address>& ip) {
  if (entry == "*") return true;
  if (ip) {
    std::string_view bare = entry;
    if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
    const auto slash = bare.find('/');
    auto network = parseIp(bare.substr(0, slash));
    if (!network || network->is_v4() != ip->is_v4()) return false;
    if (slash == std::string_view::npos) return *network == *ip;
    const std::string bitsText(bare.substr(slash + 1));
    // At most three digits keep std::stoul from throwing, and the range check below keeps
    // samePrefix inside its 16 bytes.
    if (bitsText.empty() || bitsText.size() > 3 || !std::all_of(bitsText.begin(), bitsText.end(), ::isdigit)) {
      return false;
    }
    const unsigned bits = static_cast<unsigned>(std::stoul(bitsText));
    if (bits > (ip->is_v4() ? 32u : 128u)) return false;
    return samePrefix(*network, *ip, bits);
  }
  if (entry.front() == '.') entry.remove_prefix(1);
  if (entry.empty()) return false;
  const std::string name = lowerAscii(entry);
  if (host == name) return true;
  // A dot must stand before the suffix: for example.com, api.example.com has it at index 3 and
  // matches, while myexample.com has "y" at index 1 and does not.
  return host.size() > name.size() && host.ends_with(name) && host[host.size() - name.size() - 1] == '.';
}

}  // namespace

std::string hostOf(const boost::urls::url_view& address) {
  if (address.host_type() == boost::urls::host_type::ipv6) return address.host_ipv6_address().to_string();
  return address.host();
}

std::string portOf(const boost::urls::url_view& address) {
  if (address.has_port() && !address.port().empty()) return address.port();
  const std::string_view scheme = address.scheme();
  return (scheme == "https" || scheme == "wss") ? "443" : "80";
}

std::string redactedAddress(const boost::urls::url_view& address) {
  boost::urls::url copy(address);
  copy.remove_userinfo();
  return std::string(copy.buffer());
}

bool isLoopbackHost(std::string_view host) {
  std::string name = lowerAscii(host);
  while (!name.empty() && name.back() == '.') name.pop_back();
  if (name == "localhost" || name.ends_with(".localhost")) return true;
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  auto ip = parseIp(name);
  return ip && ip->is_loopback();
}

bool noProxyMatches(std::string_view noProxy, std::string_view host) {
  std::string name = lowerAscii(host);
  while (!name.empty() && name.back() == '.') name.pop_back();
  const auto ip = parseIp(name);
  size_t start = 0;
  while (start < noProxy.size()) {
    size_t end = noProxy.find_first_of(", \t", start);
    if (end == std::string_view::npos) end = noProxy.size();
    const std::string_view entry = noProxy.substr(start, end - start);
    // Separators in a row, as in "a.com, b.org", give an empty entry, which must be skipped
    // because entryMatches reads the first character.
    if (!entry.empty() && entryMatches(entry, name, ip)) return true;
    start = end + 1;
  }
  return false;
}

Result<std::optional<ProxyServer>> proxyFor(const boost::urls::url_view& target, const EnvLookup& env) {
  const std::string host = hostOf(target);
  if (isLoopbackHost(host)) return std::optional<ProxyServer>();
  const std::string_view scheme = target.scheme();
  const bool secure = scheme == "https" || scheme == "wss";
  auto configured =
      secure ? firstSet(env, {"https_proxy", "HTTPS_PROXY"}) : firstSet(env, {"http_proxy", "HTTP_PROXY"});
  if (!configured) return std::optional<ProxyServer>();
  if (auto exempt = firstSet(env, {"no_proxy", "NO_PROXY"}); exempt && noProxyMatches(*exempt, host)) {
    return std::optional<ProxyServer>();
  }

  std::string text = *configured;
  // Without a scheme in front, "proxy.local:3128" would parse as a URL whose scheme is
  // "proxy.local".
  if (text.find("://") == std::string::npos) text = "http://" + text;
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return fail("invalid proxy address: " + parsed.error().message());
  boost::urls::url address(*parsed);
  address.normalize_scheme();
  if (address.scheme() != "http") return fail("unsupported proxy scheme \"" + std::string(address.scheme()) + "\"");
  if (address.encoded_host().empty()) return fail("invalid proxy address: no host");

  ProxyServer proxy;
  proxy.host = hostOf(address);
  proxy.port = address.has_port() && !address.port().empty() ? std::string(address.port()) : "80";
  proxy.display = redactedAddress(address);
  if (address.has_userinfo()) {
    // user() and password() are percent-decoded, so "ann:p%40ss" is sent as the Base64 of
    // "ann:p@ss". Without a password the colon remains.
    proxy.authorization = "Basic " + encodeBase64(address.user() + ":" + address.password());
  }
  return std::optional<ProxyServer>(std::move(proxy));
}

}  // namespace tavenly
