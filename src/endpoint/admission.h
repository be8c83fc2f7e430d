#pragma once

#include <string>
#include <string_view>

namespace tavenly {

enum class Admission {
  admit,
  refuseRemoteWithoutKey,  // HTTP 403: no key set and the client is on another machine
  refuseBadKey,            // HTTP 401: the presented key does not match
};

// Returns the credential a client presents in a request target such as "/ws?key=K": the first
// "key" query value, or when that is missing or empty the first "password" value; empty when
// neither is given. The target is read as browsers send it (raw | [ ] { } and stray %).
std::string presentedKey(std::string_view target);

// Decides whether a client may connect. With an empty key only clients on this machine are
// admitted; with a key, clients anywhere that present it (compared in constant time).
Admission decideAdmission(std::string_view key, std::string_view presented, bool fromLoopback);

}  // namespace tavenly
