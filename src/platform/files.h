#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "common/result.h"
#include "platform/environment.h"

namespace tavenly {

// Creates `dir` and its missing parents; the leaf folder is readable by its owner only (0700
// on Linux) because it holds settings and secrets: an existing one that this user owns is
// brought back to 0700 (a symlink or another user's folder is left alone). Fails with the
// system's reason when the folder cannot be created.
Status createPrivateDirectory(const std::filesystem::path& dir);

// Checks that `dir` may hold this user's settings and secrets: a folder (or a symlink to one)
// that this user owns and no one else can write in, or nothing yet (it is made private when
// first used). Fails with "not a folder", "belongs to another user", "other users can write
// in it" or the system's reason.
Status checkPrivateFolderCandidate(const std::filesystem::path& dir);

// Creates `dir` and its missing parents with ordinary permissions (0755 on Linux).
Status createDirectories(const std::filesystem::path& dir);

// Creates an empty file (0644 on Linux) when none exists; an existing file is not changed.
// Failures are ignored: the next open reports them.
void touchFile(const std::filesystem::path& file);

// Appends `data` to `file` (created 0644 when missing) with one write in append mode, so that
// whole lines from several writers never interleave. Fails with the system's reason.
Status appendToFile(const std::filesystem::path& file, std::string_view data);

// Why a file was not read.
enum class ReadRefusal {
  missing,     // there is no such file
  notRegular,  // a folder, FIFO, device, socket (also behind a symlink)
  tooLarge,    // larger than the limit given
  failed,      // any other failure to open or read
};

// The content of a small regular file, or why it was not read.
struct SmallFileRead {
  std::optional<std::string> content;
  ReadRefusal refusal = ReadRefusal::failed;  // meaningful when there is no content
  std::string reason;                         // the system's reason or the refusal, for logs
};

// Reads `file` whole when it is a regular file (a symlink to one counts) of at most `maxBytes`;
// never blocks on a FIFO and never reads more than `maxBytes` + 1 bytes of a device.
SmallFileRead readSmallRegularFile(const std::filesystem::path& file, size_t maxBytes);

// Returns the folder under which per-user application data lives when the platform has one
// (Linux: $XDG_DATA_HOME, else $HOME/.local/share); an empty optional otherwise.
std::optional<std::filesystem::path> userDataHome(const EnvLookup& env);

}  // namespace tavenly
