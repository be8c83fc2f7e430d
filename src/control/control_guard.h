#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavenly {

// The origin of the program's own pages in a desktop window (its custom URI scheme); the only
// other origin allowed to read the control service's answers.
inline constexpr std::string_view kDesktopPageOrigin = "tavenly://app";

// What decides whether one request may reach the control service.
struct ControlRequestFacts {
  std::string_view method;         // "GET", "OPTIONS" ...
  std::string_view host;           // the Host header
  std::string_view queryToken;     // the "token" query parameter, empty when absent
  std::string_view authorization;  // the Authorization header, empty when absent
};

enum class ControlAccess {
  allow,
  wrongHost,     // 421: a page of another site reached us through a name that resolves here
  unauthorized,  // 401: the run's token is missing or wrong
};

// Decides a request: the Host header must name 127.0.0.1, localhost or [::1] with `port`
// (letter case ignored); then preflights (OPTIONS) pass; every other request must carry
// `token` as the "token" query parameter or as "Authorization: Bearer TOKEN", compared in
// constant time. An empty `token` admits nobody.
ControlAccess decideControlAccess(const ControlRequestFacts& request, std::string_view token, uint16_t port);

// Returns the value for "Access-Control-Allow-Origin": the request's Origin when it is the
// desktop pages' origin, else nothing (other sites get no cross-origin headers).
std::optional<std::string> allowedCorsOrigin(std::string_view origin);

// Returns the "token" query parameter of a request target such as "/api/logs?token=T", empty
// when absent or when the target cannot be read.
std::string tokenParameter(std::string_view target);

}  // namespace tavenly
