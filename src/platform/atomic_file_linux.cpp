/*
 * Replaces a file by filling a temporary sibling and renaming it over the target. The order
 * matters: mode, content and fsync are finished on the temporary before the rename makes it
 * visible, and the folder is synced last. A step that fails once the temporary exists, up to the
 * rename itself, unlinks it and leaves the target untouched.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/atomic_file.h"
#include "platform/paths.h"

namespace tavenly {
namespace {

std::string systemReason(int error) { return std::generic_category().message(error); }

Status writeAll(int fd, std::string_view data) {
  // write may take fewer bytes than offered, so the view shrinks by what was taken: with 4 of 10
  // bytes written, the next call offers the last 6. Empty data skips the loop and succeeds.
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(systemReason(errno));
    }
    data.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

// The rename is durable only once the folder's entry is on disk; a failure here loses nothing
// that the rename has not already made visible, so it is not reported.
void syncFolder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

Status writeFileAtomically(const std::filesystem::path& file, std::string_view data, unsigned permissions) {
  const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
  // mkostemp overwrites the six X in place, so from then on this string holds the real name that
  // unlink and rename need.
  std::string pattern = pathToUtf8(folder / (file.filename().string() + ".tmp-XXXXXX"));
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return fail("create temporary file for " + pathToUtf8(file) + ": " + systemReason(errno));

  auto abandon = [&](const std::string& step, const std::string& reason) -> Status {
    ::close(fd);
    ::unlink(pattern.c_str());
    return fail(step + " " + pathToUtf8(file) + ": " + reason);
  };
  if (::fchmod(fd, static_cast<mode_t>(permissions)) != 0) return abandon("chmod", systemReason(errno));
  if (Status written = writeAll(fd, data); !written) return abandon("write", written.error());
  if (::fsync(fd) != 0) return abandon("sync", systemReason(errno));
  if (::close(fd) != 0) {
    // Saved first because unlink may overwrite errno. abandon is not used here, as it would close
    // the descriptor a second time.
    const int error = errno;
    ::unlink(pattern.c_str());
    return fail("close " + pathToUtf8(file) + ": " + systemReason(error));
  }
  if (::rename(pattern.c_str(), file.c_str()) != 0) {
    const int error = errno;
    ::unlink(pattern.c_str());
    return fail("rename " + pathToUtf8(file) + ": " + systemReason(error));
  }
  syncFolder(folder);
  return {};
}

}  // namespace tavenly
