#pragma once

#include <gtk/gtk.h>

#include <string>

#include "app/shell.h"

namespace tavenly::gtk {

// Returns the GTK spelling of an accelerator such as "Ctrl+L" or "CmdOrCtrl+Shift+Q"
// ("<Control>l", "<Control><Shift>q"); empty when `accelerator` is empty.
std::string gtkAccelerator(const std::string& accelerator);

// Returns a new menu bar for `menu` whose accelerators are added to `accelerators`. The bar's
// handlers point into `menu`, which must outlive the bar and stay unchanged.
GtkWidget* buildMenuBar(const AppMenu& menu, GtkAccelGroup* accelerators);

}  // namespace tavenly::gtk
