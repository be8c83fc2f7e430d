/*
 * Takes the configuration folder from AppData, untrimmed, and treats a missing or blank value as
 * none.
 */
#include <string>

#include "platform/config_home.h"
#include "platform/paths.h"

namespace tavenly {

std::optional<std::filesystem::path> userConfigHome(const EnvLookup& env) {
  auto appData = env("AppData");
  if (!appData || appData->find_first_not_of(" \t") == std::string::npos) return std::nullopt;
  return pathFromUtf8(*appData);
}

}  // namespace tavenly
