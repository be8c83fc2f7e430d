#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace tavenly {

// Replaces the content of `file` with `data` so that readers and a crash see either the old
// or the new content whole: the data goes to a new temporary file in the same folder, is
// flushed to the disk, and is renamed over `file`. On Linux the file gets `permissions`
// (default 0600: settings hold secrets). On failure the old file is left as it was and the
// temporary file is removed; fails with the system's reason.
Status writeFileAtomically(const std::filesystem::path& file, std::string_view data, unsigned permissions = 0600);

}  // namespace tavenly
