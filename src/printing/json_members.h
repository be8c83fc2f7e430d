#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <string_view>

#include "common/result.h"

namespace tavenly {

// Returns the member `name` of `object`, matched exactly or else without regard to ASCII letter
// case (PowerShell's member names vary in case between versions); null when absent.
const boost::json::value* findMemberIgnoringCase(const boost::json::object& object, std::string_view name);

// Returns the JSON value of `text`, or fails with the parser's error ("unexpected end of JSON
// input" for blank text).
Result<boost::json::value> parseJson(std::string_view text);

}  // namespace tavenly
