/*
 * Looks up the X11 variable, then the Wayland one; one set to an empty string counts as unset.
 */
#include <cstdlib>

#include "shell/desktop.h"

namespace tavenly {

bool hasDisplayVariable() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

}  // namespace tavenly
