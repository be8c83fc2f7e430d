/*
 * Reads the key from a request target and decides whether its client gets in.
 */
#include "bridge/admission.h"

#include <boost/url/parse.hpp>

#include "common/constant_time.h"

namespace tavenly {

// An empty "key" falls through to "password": "/?key=&password=abc" gives "abc". A target that
// does not parse gives an empty key.
std::string presentedKey(std::string_view target) {
  auto url = boost::urls::parse_origin_form(target);
  if (!url) return {};
  auto params = url->params();
  std::string key;
  if (auto it = params.find("key"); it != params.end() && (*it).has_value) key = (*it).value;
  if (key.empty()) {
    if (auto it = params.find("password"); it != params.end() && (*it).has_value) key = (*it).value;
  }
  return key;
}

Admission decideAdmission(std::string_view key, std::string_view presented, bool fromLoopback) {
  // Without a configured key the presented one is ignored; with one, loopback clients must match
  // it too.
  if (key.empty()) return fromLoopback ? Admission::admit : Admission::refuseRemoteWithoutKey;
  return constantTimeEquals(presented, key) ? Admission::admit : Admission::refuseBadKey;
}

}  // namespace tavenly
