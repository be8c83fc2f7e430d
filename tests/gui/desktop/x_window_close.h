#pragma once

#include <string>

namespace tavenly::testing {

// Asks the X window `id` (decimal, as xdotool prints it) to close as a window manager's close
// button does, with a WM_DELETE_WINDOW message; returns whether the message went out.
bool closeAsWindowManager(const std::string& id);

}  // namespace tavenly::testing
