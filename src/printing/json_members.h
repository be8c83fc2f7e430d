#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <string_view>

#include "common/json_member.h"
#include "common/result.h"

namespace tavenly {

// Returns the JSON value of `text`, or fails with the parser's error ("unexpected end of JSON
// input" for blank text).
Result<boost::json::value> parseJson(std::string_view text);

}  // namespace tavenly
