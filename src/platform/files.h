#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "common/result.h"
#include "platform/environment.h"

namespace tavenly {

// Creates `dir` and its missing parents; a new leaf folder is readable by its owner only
// (0700 on Linux) because it holds settings and secrets. An existing folder is left as it is.
// Fails with the system's reason when the folder cannot be created.
Status createPrivateDirectory(const std::filesystem::path& dir);

// Creates `dir` and its missing parents with ordinary permissions (0755 on Linux).
Status createDirectories(const std::filesystem::path& dir);

// Creates an empty file (0644 on Linux) when none exists; an existing file is not changed.
// Failures are ignored: the next open reports them.
void touchFile(const std::filesystem::path& file);

// Appends `data` to `file` (created 0644 when missing) with one write in append mode, so that
// whole lines from several writers never interleave. Fails with the system's reason.
Status appendToFile(const std::filesystem::path& file, std::string_view data);

// Returns the folder under which per-user application data lives when the platform has one
// (Linux: $XDG_DATA_HOME, else $HOME/.local/share); an empty optional otherwise.
std::optional<std::filesystem::path> userDataHome(const EnvLookup& env);

}  // namespace tavenly
