/*
 * Finds the running executable through the link the kernel keeps at /proc/self/exe.
 */
#include <string>
#include <system_error>

#include "platform/executable_path.h"

namespace tavenly {

Result<std::filesystem::path> currentExecutablePath() {
  std::error_code ec;
  // With ec passed, a failure comes back here instead of being thrown.
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("executable path: " + ec.message());
  return path;
}

}  // namespace tavenly
