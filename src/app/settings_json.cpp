/*
 * Converts settings between the record and the page's JSON by way of the settings file's text
 * form, so both directions share that format's key handling.
 */
#include "app/settings_json.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "platform/paths.h"
#include "settings/settings_file.h"

namespace tavenly {
namespace json = boost::json;

boost::json::object settingsToJson(const AppSettings& settings) {
  // The settings file writer already knows the keys, their order and their types; secrets stay plain.
  auto text =
      encodeSettingsFile(settings, [](std::string_view plain) -> Result<std::string> { return std::string(plain); });
  // With an error code given, parse reports bad text through `ec` instead of throwing.
  boost::system::error_code ec;
  json::value parsed = text ? json::parse(*text, ec) : json::value();
  // Each failure ends in an empty object, so a caller cannot tell what went wrong.
  if (!text || ec || !parsed.is_object()) return {};
  return std::move(parsed.get_object());
}

Result<AppSettings> settingsFromJson(const boost::json::object& object) {
  AppSettings settings;
  // The callback returns each stored secret unchanged, matching the plain text that settingsToJson
  // writes.
  const auto error = applySettingsFile(json::serialize(object), settings,
                                       [](std::string_view, std::string_view stored) { return std::string(stored); });
  // A set `error` means failure; its details are dropped and the partly filled record is not
  // returned.
  if (error) return fail("invalid settings");
  return settings;
}

boost::json::value settingsFileProblemToJson(const std::optional<SettingsFileProblem>& problem) {
  if (!problem) return nullptr;
  return json::object{
      {"file", pathToUtf8(problem->file)},
      {"line", problem->line},
      {"column", problem->column},
      {"reason", problem->reason},
      {"keptAs", problem->keptAs.empty() ? std::string() : pathToUtf8(problem->keptAs)},
      {"message", describeSettingsFileProblem(*problem)},
  };
}

}  // namespace tavenly
