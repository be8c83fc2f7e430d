#pragma once

#include <boost/url/url_view.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/environment.h"

namespace tavenly {

// Where one connection of the forwarder goes first.
struct ProxyServer {
  std::string host;           // without brackets for IPv6
  std::string port;           // "80" when the proxy address names none
  std::string authorization;  // "Basic ..." from the user information of the proxy address, or empty
  std::string display;        // the proxy address without user information, for error texts
};

// Returns the host of `address` without the brackets of an IPv6 literal, percent-decoded.
std::string hostOf(const boost::urls::url_view& address);

// Returns the port of `address`, or the default of its scheme ("443" for https and wss, else "80").
std::string portOf(const boost::urls::url_view& address);

// Returns the text form of `address` without user information, so that a password in it never
// reaches an error text, a log line or the status.
std::string redactedAddress(const boost::urls::url_view& address);

// Returns whether `host` is this machine: "localhost", a name under ".localhost", an IPv4
// address in 127.0.0.0/8 or the IPv6 loopback address.
bool isLoopbackHost(std::string_view host);

// Returns whether a NO_PROXY list exempts `host`, as curl reads it: entries separated by commas
// or blanks, "*" for every host, a name matching itself and every name under it (a leading "."
// ignored), an IP address matching itself and a CIDR block its addresses; letter case ignored.
bool noProxyMatches(std::string_view noProxy, std::string_view host);

// Returns the proxy for a connection to `target` (http, https, ws or wss): for https and wss
// "https_proxy" or "HTTPS_PROXY", otherwise "http_proxy" or "HTTP_PROXY" (lower case first;
// an empty value counts as unset). None for loopback hosts and hosts that "no_proxy" or
// "NO_PROXY" exempt. A proxy address without "://" is taken as http. Fails with
// "invalid proxy address: %s" (the reason) or "unsupported proxy scheme \"%s\"" for
// anything but http.
Result<std::optional<ProxyServer>> proxyFor(const boost::urls::url_view& target, const EnvLookup& env);

}  // namespace tavenly
