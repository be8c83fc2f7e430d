#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tavenly {

// The mode ids of the single-instance locks, one per window mode.
inline constexpr std::string_view kMainInstanceId = "3f9c2e71-5b04-4d8a-9e6f-0c7a1b2d4e58";

// Returns the single-instance id of window mode `mode` ("main", "settings", "logs", "help"):
// the main id, followed by "-" and the mode for the secondary windows.
std::string instanceIdForMode(const std::string& mode);

// Returns the name under which the process of mode id `modeId` for user `userId` and data
// directory `dataDir` is found: equal inputs give equal names, any difference gives another
// one, so programs with data directories of their own (as tests run them) stay independent.
// The name is printable, has no path separator and is short enough for a socket address.
std::string singleInstanceName(std::string_view modeId, std::string_view userId, std::string_view dataDir);

// Returns where this user's lock for `modeId` and `dataDir` lives, given the user's runtime
// folder `runtimeDir` ($XDG_RUNTIME_DIR, may be empty). On Linux a path: the lock's name inside
// "brenn-tavenly" of the runtime folder when that is a folder of this user's that nobody else may
// enter, else inside "instance" of the data directory; empty when neither is usable. Other
// platforms return the name alone.
std::string singleInstanceLockPath(std::string_view modeId, std::string_view dataDir, std::string_view runtimeDir);

// Returns the lock of this process for `modeId`: singleInstanceLockPath with this process's
// runtime folder.
std::string singleInstanceNameForThisUser(std::string_view modeId, std::string_view dataDir);

// Held by the first process of a name; while it lives, later claims of that name reach its
// handler instead of becoming first. Destroying it stops the listener (joined) and frees the name.
class InstanceLock {
 public:
  virtual ~InstanceLock() = default;
};

// The result of a claim: the lock when this process is the first of its name; otherwise no lock,
// and whether the running process acknowledged the request to show its window.
struct InstanceClaim {
  std::unique_ptr<InstanceLock> lock;
  bool answered = false;
};

// Claims `name` (a path from singleInstanceNameForThisUser on Linux). When no process holds it,
// returns the lock; `onActivate` is then called, on the lock's own thread, each time a later
// process of the same user claims the name. When another process holds it, asks that process to
// show its window, waits up to about two seconds for its answer and returns no lock. Fails with a
// reason when the name can be neither held nor reached, and when its folder is not private to
// this user (another user made it, or may enter it): a failed claim never means "already running",
// so a caller starts anyway.
Result<InstanceClaim> claimSingleInstance(const std::string& name, std::function<void()> onActivate);

}  // namespace tavenly
