#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "platform/executable_path.h"

namespace tavenly {

// What start-on-boot registration reads from the system; defaults to the running process.
struct AutoStartContext {
  EnvLookup env = processEnv;  // Linux: XDG_CONFIG_HOME, HOME
  ExecutablePathLookup executablePath = currentExecutablePath;
};

// Registers the program to start when the current user logs on (`enabled`) or removes that
// registration. Linux writes or deletes the desktop entry of autostartEntryPath(); Windows
// runs reg.exe on the user's Run key. Returns nothing: every failure (no executable path, no
// configuration folder, the tool failing, nothing to remove) is silent by design.
void setAutoStart(bool enabled, const AutoStartContext& context = {});

// Returns the Linux desktop entry that starts `executablePath` with no arguments.
std::string autoStartDesktopEntry(const std::string& executablePath);

// Returns the desktop entry's file: CONFIG/autostart/tavenly-client.desktop under
// userConfigHome(env), or an empty optional when there is no configuration folder.
std::optional<std::filesystem::path> autostartEntryPath(const EnvLookup& env);

// Returns the reg.exe arguments that add (`enabled`) or delete the Run value "TavenlyClient";
// the value data is `executablePath` in double quotation marks.
std::vector<std::string> autoStartRegArguments(bool enabled, const std::string& executablePath);

}  // namespace tavenly
