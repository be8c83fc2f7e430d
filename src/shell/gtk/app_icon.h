#pragma once

#include <gtk/gtk.h>

#include <string>

#include "common/result.h"

namespace tavenly::gtk {

// Gives `window` the program's icon in every embedded size.
void setWindowIcon(GtkWindow* window);

// Writes the program's icon as DIR/brenn-tavenly.png in a folder of this user's runtime
// directory (the tray reads icons from files) and returns DIR. Fails with the reason when the
// file cannot be written or the icon is not embedded.
Result<std::string> writeTrayIconFolder();

}  // namespace tavenly::gtk
