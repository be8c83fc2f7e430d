#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "common/result.h"
#include "platform/environment.h"

namespace tavenly {

// Returns the process's working directory, or an empty optional when it cannot be determined.
using CurrentDirLookup = std::function<std::optional<std::filesystem::path>()>;

// Returns the working directory of this process; empty when it was removed or is unreadable.
std::optional<std::filesystem::path> processCurrentDir();

// The variable that names the data directory itself for a run (the program's --data-dir).
inline constexpr const char* kDataDirVariable = "TAVENLY_DATA_DIR";

// Returns the program's data directory, which holds settings.json and the logs: the folder
// named by TAVENLY_DATA_DIR when set and not blank, else the folder "Tavenly" under the trimmed
// "ProgramData" variable when set and not blank, else under the user's
// data home where the platform has one, else under the working directory. Fails with
// "failed to resolve data directory" when none of these is known. The folder is not created.
Result<std::filesystem::path> dataDirPath(const EnvLookup& env = processEnv,
                                          const CurrentDirLookup& currentDir = processCurrentDir);

}  // namespace tavenly
