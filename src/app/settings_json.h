#pragma once

#include <boost/json/object.hpp>

#include "common/result.h"
#include "settings/app_settings.h"

namespace tavenly {

// Returns the settings record as the page sees it: the settings file's keys in file order,
// secrets in plain text (the page edits them). Never fails.
boost::json::object settingsToJson(const AppSettings& settings);

// Returns the record a page sent: keys matched as the settings file matches them, missing keys
// at their zero values (the page always sends the whole record). Fails with "invalid settings"
// when `object` cannot be read as settings.
Result<AppSettings> settingsFromJson(const boost::json::object& object);

}  // namespace tavenly
