/*
 * Creates and checks folders, reads and appends to files with POSIX calls, and works out the
 * per-user data and configuration folders from the environment. Both folder functions share one
 * recursive helper and differ in the mode they give the leaf. File functions open a descriptor,
 * use it and close it before they return.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "common/text.h"
#include "platform/config_home.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace tavenly {
namespace {

std::string systemReason(int error) { return std::generic_category().message(error); }

// Climbs until it meets an existing folder, then makes the missing levels on the way back. With
// only /a present, /a/b/c gives b mode 0755 and c leafMode, both reduced by the umask.
Status makeDirectories(const std::filesystem::path& dir, mode_t leafMode) {
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return {};
  // The root is its own parent and a single relative name has none; either ends the recursion.
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    Status parent = makeDirectories(dir.parent_path(), 0755);
    if (!parent) return parent;
  }
  // Another process may make the folder between the check above and this call, so EEXIST is no
  // failure.
  if (::mkdir(dir.c_str(), leafMode) != 0 && errno != EEXIST) {
    return fail("mkdir " + pathToUtf8(dir) + ": " + systemReason(errno));
  }
  return {};
}

}  // namespace

Status createPrivateDirectory(const std::filesystem::path& dir) {
  Status made = makeDirectories(dir, 0700);
  if (!made) return made;
  // An older version, an archive or a careless chmod may have opened the folder to others.
  struct stat info {};
  // lstat describes a symlink itself, so S_ISDIR is false for one and chmod is not reached. The
  // mask 077 picks out any group or other permission: 0750 leaves 050, so that folder is set to
  // 0700.
  if (::lstat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
      (info.st_mode & 077) != 0) {
    (void)::chmod(dir.c_str(), 0700);
  }
  return {};
}

Status checkPrivateFolderCandidate(const std::filesystem::path& dir) {
  struct stat info {};
  // stat follows a symlink, so the checks below judge the folder it leads to.
  if (::stat(dir.c_str(), &info) != 0) {
    if (errno == ENOENT) return {};
    return fail(systemReason(errno));
  }
  if (!S_ISDIR(info.st_mode)) return fail("not a folder");
  if (info.st_uid != ::geteuid()) return fail("belongs to another user");
  // Whoever can write in the folder can put a settings file there before this program does.
  if ((info.st_mode & 022) != 0) return fail("other users can write in it");
  return {};
}

Status createDirectories(const std::filesystem::path& dir) { return makeDirectories(dir, 0755); }

void touchFile(const std::filesystem::path& file) {
  // Without O_TRUNC, opening an existing file leaves its content alone.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) ::close(fd);
}

Status appendToFile(const std::filesystem::path& file, std::string_view data) {
  // O_APPEND moves to the end of the file as part of each write, so data added by another writer
  // is not overwritten.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return fail("open " + pathToUtf8(file) + ": " + systemReason(errno));
  const ssize_t written = ::write(fd, data.data(), data.size());
  // Saved now because close may change errno; it means something only when written is negative.
  const int writeError = errno;
  ::close(fd);
  if (written < 0) return fail("write " + pathToUtf8(file) + ": " + systemReason(writeError));
  // The rest is not retried: a second write could land behind another writer's line.
  if (static_cast<size_t>(written) != data.size()) return fail("write " + pathToUtf8(file) + ": short write");
  return {};
}

SmallFileRead readSmallRegularFile(const std::filesystem::path& file, size_t maxBytes) {
  SmallFileRead result;
  // Non-blocking, so that opening a FIFO returns at once instead of waiting for a writer.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    result.refusal = errno == ENOENT ? ReadRefusal::missing : ReadRefusal::failed;
    result.reason = systemReason(errno);
    return result;
  }
  struct stat info {};
  // fstat looks at the open descriptor, so the file checked is the file read even if the name is
  // replaced meanwhile.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    result.refusal = ReadRefusal::notRegular;
    result.reason = "not a regular file";
    return result;
  }
  std::string content;
  // The reported size only guides the reservation. The loop enforces the limit, because a file can
  // grow while it is read and files under /proc may report size 0.
  if (static_cast<size_t>(info.st_size) <= maxBytes) content.reserve(static_cast<size_t>(info.st_size));
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    // A signal arrived before any data was read, so the read is tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      result.refusal = ReadRefusal::failed;
      result.reason = systemReason(errno);
      ::close(fd);
      return result;
    }
    if (got == 0) break;
    content.append(buffer, static_cast<size_t>(got));
    // With maxBytes 100, a file of 100 bytes passes and one of 101 is refused.
    if (content.size() > maxBytes) {
      ::close(fd);
      result.refusal = ReadRefusal::tooLarge;
      result.reason = "larger than " + std::to_string(maxBytes) + " bytes";
      return result;
    }
  }
  ::close(fd);
  result.content = std::move(content);
  return result;
}

namespace {

// The XDG base directory rules: the variable when it holds an absolute path, else the
// default under $HOME.
std::optional<std::filesystem::path> xdgBaseDir(const EnvLookup& env, const char* variable, const char* homeDefault) {
  if (auto value = env(variable)) {
    const std::string_view dir = trimSpace(*value);
    // A relative value such as "data" is skipped and the HOME default is used.
    if (!dir.empty() && dir.front() == '/') return pathFromUtf8(dir);
  }
  if (auto home = env("HOME")) {
    const std::string_view dir = trimSpace(*home);
    if (!dir.empty()) return pathFromUtf8(dir) / homeDefault;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> userDataHome(const EnvLookup& env) {
  return xdgBaseDir(env, "XDG_DATA_HOME", ".local/share");
}

std::optional<std::filesystem::path> userConfigHome(const EnvLookup& env) {
  return xdgBaseDir(env, "XDG_CONFIG_HOME", ".config");
}

}  // namespace tavenly
