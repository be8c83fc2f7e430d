/*
 * Parses JSON text with Boost.JSON and reports syntax errors as a failed result, with blank text
 * caught before the parser runs.
 */
#include "printing/json_members.h"

#include <boost/json/parse.hpp>

#include "common/text.h"

namespace tavenly {

Result<boost::json::value> parseJson(std::string_view text) {
  if (isBlank(text)) return fail("unexpected end of JSON input");
  boost::system::error_code ec;
  boost::json::value value = boost::json::parse(text, ec);
  if (ec) return fail(ec.message());
  return value;
}

}  // namespace tavenly
