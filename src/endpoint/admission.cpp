/*
 * Takes the credential from a request target and judges it against the configured key, or judges
 * the client's location when that key is empty.
 */
#include "endpoint/admission.h"

#include "common/constant_time.h"
#include "net/request_target.h"

namespace tavenly {

std::string presentedKey(std::string_view target) {
  const RequestTarget parsed = parseRequestTarget(target);
  std::string key = parsed.first("key").value_or("");
  // An empty value falls through too: "?key=&password=K" gives "K".
  if (key.empty()) key = parsed.first("password").value_or("");
  return key;
}

Admission decideAdmission(std::string_view key, std::string_view presented, bool fromLoopback) {
  if (key.empty()) return fromLoopback ? Admission::admit : Admission::refuseRemoteWithoutKey;
  return constantTimeEquals(presented, key) ? Admission::admit : Admission::refuseBadKey;
}

}  // namespace tavenly
