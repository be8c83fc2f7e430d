#pragma once

#include <filesystem>
#include <functional>

#include "common/result.h"

namespace tavenly {

// Finds the running program's executable; injected where tests need a fixed path.
using ExecutablePathLookup = std::function<Result<std::filesystem::path>()>;

// Returns the absolute path of the running program's executable as the system reports it.
// Fails with the system's reason when the system cannot tell.
Result<std::filesystem::path> currentExecutablePath();

}  // namespace tavenly
