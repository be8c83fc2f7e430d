#pragma once

#include "app/window_mode.h"
#include "common/result.h"

namespace tavenly {

// The error of runDesktop when no display can be opened (the main mode then runs headless).
inline constexpr const char* kNoDisplayError = "no display";

// Runs the window of `window` (its mode and control port) until the application ends and returns
// the process exit status (0, also when the second start of a mode only showed the running
// window). Fails with kNoDisplayError when there is no display to open, or with a text saying
// that this build has no desktop shell.
Result<int> runDesktop(const WindowSelection& window);

}  // namespace tavenly
