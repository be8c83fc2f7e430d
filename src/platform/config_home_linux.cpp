/*
 * Finds the configuration folder through the lookup it is given, trimming each value and moving on
 * when one is unusable; it does not check that the folder exists.
 */
#include <string>

#include "platform/config_home.h"
#include "platform/paths.h"

namespace tavenly {
namespace {

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  // Both positions are inclusive, hence the + 1: " /a " has first 1 and last 2, so length 2.
  return text.substr(first, last - first + 1);
}

}  // namespace

std::optional<std::filesystem::path> userConfigHome(const EnvLookup& env) {
  if (auto xdg = env("XDG_CONFIG_HOME")) {
    // The XDG rules ignore relative values.
    const std::string value = trimmed(*xdg);
    if (!value.empty() && value.front() == '/') return pathFromUtf8(value);
  }
  if (auto home = env("HOME")) {
    const std::string value = trimmed(*home);
    if (!value.empty()) return pathFromUtf8(value) / ".config";
  }
  return std::nullopt;
}

}  // namespace tavenly
