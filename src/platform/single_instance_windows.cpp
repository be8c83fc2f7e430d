#include "platform/single_instance.h"

namespace tavenly {

std::string singleInstanceNameForThisUser(std::string_view modeId, std::string_view dataDir) {
  return singleInstanceName(modeId, "", dataDir);
}

// The Windows build has no desktop shell of its own yet, and with it no window to show: every
// start runs as the first.
Result<InstanceClaim> claimSingleInstance(const std::string&, std::function<void()>) {
  return fail("single instance lock is not available on this platform");
}

}  // namespace tavenly
