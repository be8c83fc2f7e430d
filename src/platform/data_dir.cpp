/*
 * Picks the data directory from sources tried in a fixed order, where a blank variable counts as
 * unset. Both lookups are parameters, so a caller can supply its own environment and working
 * directory. Paths are normalized as text, without consulting the disk.
 */
#include "platform/data_dir.h"

#include <string>

#include "common/text.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace tavenly {
namespace {

constexpr const char* kFolderName = "Tavenly";

}  // namespace

std::optional<std::filesystem::path> processCurrentDir() {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::current_path(ec);
  if (ec) return std::nullopt;
  return dir;
}

Result<std::filesystem::path> dataDirPath(const EnvLookup& env, const CurrentDirLookup& currentDir) {
  // The folder itself, as --data-dir names it; window processes inherit it with the environment.
  if (auto chosen = env(kDataDirVariable); chosen && !isBlank(*chosen)) {
    // No folder name is appended here, unlike the cases below: "/srv/a/../b" gives "/srv/b".
    return pathFromUtf8(trimSpace(*chosen)).lexically_normal();
  }
  if (auto programData = env("ProgramData"); programData && !isBlank(*programData)) {
    return (pathFromUtf8(trimSpace(*programData)) / kFolderName).lexically_normal();
  }
  if (auto home = userDataHome(env)) return (*home / kFolderName).lexically_normal();
  if (auto cwd = currentDir()) return (*cwd / kFolderName).lexically_normal();
  return fail("failed to resolve data directory");
}

}  // namespace tavenly
