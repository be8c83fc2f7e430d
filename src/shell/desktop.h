#pragma once

#include "app/window_mode.h"
#include "common/result.h"

namespace tavenly {

// The error of runDesktop when no display can be opened (the main mode then runs headless).
inline constexpr const char* kNoDisplayError = "no display";

// The error of runDesktop in a build without the desktop shell.
inline constexpr const char* kNoDesktopShellError = "this build has no desktop shell";

// Runs the window of `window` (its mode and control port) until the application ends and returns
// the process exit status (0, also when the second start of a mode only showed the running
// window). Fails with kNoDisplayError when there is no display to open, with
// kNoDesktopShellError in a build without the shell, or with the reason the desktop shell could
// not be loaded. No GUI library is loaded before a display is known to be there.
Result<int> runDesktop(const WindowSelection& window);

// Returns whether the environment names a display (X11 or Wayland) a window could open on.
bool hasDisplayVariable();

}  // namespace tavenly
