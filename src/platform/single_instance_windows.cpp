#include "platform/single_instance.h"

namespace tavenly {

std::string singleInstanceLockPath(std::string_view modeId, std::string_view dataDir, std::string_view) {
  return singleInstanceName(modeId, "", dataDir);
}

std::string singleInstanceNameForThisUser(std::string_view modeId, std::string_view dataDir) {
  return singleInstanceLockPath(modeId, dataDir, "");
}

// The Windows build has no desktop shell of its own yet, and with it no window to show: every
// start runs as the first.
Result<InstanceClaim> claimSingleInstance(const std::string&, std::function<void()>) {
  return fail("single instance lock is not available on this platform");
}

}  // namespace tavenly
