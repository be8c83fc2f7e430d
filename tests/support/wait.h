#pragma once

#include <chrono>
#include <thread>
#include <utility>

namespace tavenly::testing {

// How long a test waits for a state unless it says otherwise: generous, so that a loaded
// machine or a sanitizer build still gets there. A passing test never waits it out.
inline constexpr std::chrono::milliseconds kWaitLimit = std::chrono::seconds(30);

// Returns true as soon as `done()` holds, false when it still does not after `limit`. For
// state that nothing signals (another process, a file, a counter of the code under test): it
// looks again `every` few milliseconds (more when a look is costly, such as running a tool).
template <typename Predicate>
bool waitUntil(Predicate&& done, std::chrono::milliseconds limit = kWaitLimit,
               std::chrono::milliseconds every = std::chrono::milliseconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(every);
  }
  return true;
}

// Returns true as soon as `done()` holds, false when it still does not after `limit`. For
// state guarded by the mutex that `lock` holds and signalled through `changed`; `done` runs
// under the lock.
template <typename Lock, typename Condition, typename Predicate>
bool waitUntil(Lock& lock, Condition& changed, Predicate&& done, std::chrono::milliseconds limit = kWaitLimit) {
  return changed.wait_for(lock, limit, std::forward<Predicate>(done));
}

}  // namespace tavenly::testing
