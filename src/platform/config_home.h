#pragma once

#include <filesystem>
#include <optional>

#include "platform/environment.h"

namespace tavenly {

// Returns the folder under which per-user configuration lives: on Linux $XDG_CONFIG_HOME when
// it is absolute, else $HOME/.config; on Windows the folder named by %AppData%. An empty
// optional when `env` names none of these.
std::optional<std::filesystem::path> userConfigHome(const EnvLookup& env = processEnv);

}  // namespace tavenly
