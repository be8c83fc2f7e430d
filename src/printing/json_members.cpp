#include "printing/json_members.h"

#include <boost/json/parse.hpp>

#include "printing/option_words.h"

namespace tavenly {

const boost::json::value* findMemberIgnoringCase(const boost::json::object& object, std::string_view name) {
  if (const boost::json::value* exact = object.if_contains(name)) return exact;
  const std::string wanted = asciiLower(name);
  for (const auto& member : object) {
    if (asciiLower(member.key()) == wanted) return &member.value();
  }
  return nullptr;
}

Result<boost::json::value> parseJson(std::string_view text) {
  if (trimBlanks(text).empty()) return fail("unexpected end of JSON input");
  boost::system::error_code ec;
  boost::json::value value = boost::json::parse(text, ec);
  if (ec) return fail(ec.message());
  return value;
}

}  // namespace tavenly
