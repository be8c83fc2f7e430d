/*
 * Tries the exact lookup first and scans the members only when that fails.
 */
#include "common/json_member.h"

#include "common/text.h"

namespace tavenly {

const boost::json::value* findMemberIgnoringCase(const boost::json::object& object, std::string_view name) {
  if (const boost::json::value* exact = object.if_contains(name)) return exact;
  const boost::json::value* found = nullptr;
  // No early exit: for "name", "NAME" followed by "Name" yields the latter.
  for (const auto& member : object) {
    if (equalsIgnoringCase(member.key(), name)) found = &member.value();
  }
  return found;
}

}  // namespace tavenly
