#pragma once

#include <functional>
#include <string>

#include "common/result.h"

namespace tavenly {

// Asks the system for the computer's name; injected where tests need a fixed answer.
using HostNameLookup = std::function<Result<std::string>()>;

// Returns the computer's host name in UTF-8 (Windows: the physical DNS host name), untrimmed.
// Fails with the system's reason.
Result<std::string> systemHostName();

}  // namespace tavenly
