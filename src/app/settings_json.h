#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <optional>

#include "common/result.h"
#include "settings/app_settings.h"
#include "settings/settings_manager.h"

namespace tavenly {

// Returns the settings record as the page sees it: the settings file's keys in file order,
// secrets in plain text (the page edits them). Never fails.
boost::json::object settingsToJson(const AppSettings& settings);

// Returns the record a page sent: keys matched as the settings file matches them, missing keys
// at their zero values (the page always sends the whole record). Fails with "invalid settings"
// when `object` cannot be read as settings.
Result<AppSettings> settingsFromJson(const boost::json::object& object);

// Returns why settings.json could not be used, as the settings window shows it: null when it
// was read, else {"file", "line", "column" (both 0 when the file was not read at all),
// "reason", "keptAs" (empty until a save moved the file aside), "message"}. Never fails.
boost::json::value settingsFileProblemToJson(const std::optional<SettingsFileProblem>& problem);

}  // namespace tavenly
