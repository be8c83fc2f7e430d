#pragma once

#include <string>

#include "settings/locales.h"

namespace tavenly {

// Returns the usage guide in Markdown for the settings language: the Chinese guide for exactly
// "zh-CN", the English one for anything else. Never fails: a guide that cannot be read gives
// "# Error", an empty line and "Failed to load usage guide: " with the reason.
std::string usageGuideFor(const std::string& language, const EmbeddedFileLookup& files = nullptr);

}  // namespace tavenly
