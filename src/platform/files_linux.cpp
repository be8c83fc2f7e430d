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

Status makeDirectories(const std::filesystem::path& dir, mode_t leafMode) {
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return {};
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    Status parent = makeDirectories(dir.parent_path(), 0755);
    if (!parent) return parent;
  }
  if (::mkdir(dir.c_str(), leafMode) != 0 && errno != EEXIST) {
    return fail("mkdir " + pathToUtf8(dir) + ": " + systemReason(errno));
  }
  return {};
}

}  // namespace

Status createPrivateDirectory(const std::filesystem::path& dir) { return makeDirectories(dir, 0700); }

Status createDirectories(const std::filesystem::path& dir) { return makeDirectories(dir, 0755); }

void touchFile(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) ::close(fd);
}

Status appendToFile(const std::filesystem::path& file, std::string_view data) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return fail("open " + pathToUtf8(file) + ": " + systemReason(errno));
  const ssize_t written = ::write(fd, data.data(), data.size());
  const int writeError = errno;
  ::close(fd);
  if (written < 0) return fail("write " + pathToUtf8(file) + ": " + systemReason(writeError));
  if (static_cast<size_t>(written) != data.size()) return fail("write " + pathToUtf8(file) + ": short write");
  return {};
}

namespace {

// The XDG base directory rules: the variable when it holds an absolute path, else the
// default under $HOME.
std::optional<std::filesystem::path> xdgBaseDir(const EnvLookup& env, const char* variable, const char* homeDefault) {
  if (auto value = env(variable)) {
    const std::string_view dir = trimSpace(*value);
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
