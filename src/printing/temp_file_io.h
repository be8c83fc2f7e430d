#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace tavenly {

// An open file handle of the platform (a descriptor on Linux, a HANDLE on Windows).
using NativeFile = intptr_t;

// The outcome of creating a file that must not exist yet.
struct ExclusiveCreate {
  Result<NativeFile> file = fail("not created");
  bool alreadyExists = false;  // the name is taken; try another
};

// Creates `path` only when nothing exists there, readable and writable by the owner alone.
// Returns the open file, or the system's reason, with alreadyExists set for a taken name.
ExclusiveCreate createExclusiveFile(const std::filesystem::path& path);

// Writes all of `data` to `file` and closes it (also on failure). Fails with the system's reason.
Status writeAndClose(NativeFile file, std::string_view data);

}  // namespace tavenly
