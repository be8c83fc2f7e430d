#pragma once

#include <functional>
#include <string>

#include "app/shell.h"

namespace tavenly {

// What the menu items do; each may be empty, in which case its item does nothing.
struct MenuActions {
  std::function<void()> showLogs;
  std::function<void()> quit;
  std::function<void()> showHelp;
  std::function<void()> showSettings;
};

// Loads the native texts for `language` and returns the application menu: "Menu" (System Logs
// Ctrl+L, a separator, Quit Ctrl+Q), "Help" (Help Ctrl+H), "Settings" (Settings Ctrl+I), labels
// from the locale table. Never fails: a locale that cannot be loaded leaves the texts in use.
AppMenu buildApplicationMenu(const std::string& language, const MenuActions& actions);

}  // namespace tavenly
