#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <string_view>

namespace tavenly {

// Returns the member of `object` called `name`. The one rule for every reader of JSON that
// ignores letter case (print jobs, the settings file, PowerShell output): a member spelled
// exactly `name` wins; else the last member whose name equals `name` without regard to letter
// case (the one a later duplicate leaves in place); null when there is none.
const boost::json::value* findMemberIgnoringCase(const boost::json::object& object, std::string_view name);

}  // namespace tavenly
