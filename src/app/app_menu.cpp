/*
 * Builds the menu as plain data with its texts already looked up, so a change of language needs a
 * newly built menu.
 */
#include "app/app_menu.h"

#include "settings/locales.h"

namespace tavenly {

AppMenu buildApplicationMenu(const std::string& language, const MenuActions& actions) {
  (void)LoadLocales(language);
  // Each click handler keeps its own copy of the action, since `actions` may be gone by then;
  // calling an empty std::function would throw.
  const auto item = [](const char* key, const char* accelerator, const std::function<void()>& action) {
    return MenuItem{T(key), accelerator, [action] {
                      if (action) action();
                    }};
  };
  MenuItem separator;
  separator.separator = true;
  AppMenu menu;
  menu.push_back(
      Submenu{T("menu.title"),
              {item("menu.logs", "Ctrl+L", actions.showLogs), separator, item("menu.quit", "Ctrl+Q", actions.quit)}});
  menu.push_back(Submenu{T("menu.help"), {item("menu.help", "Ctrl+H", actions.showHelp)}});
  menu.push_back(Submenu{T("menu.settings"), {item("menu.settings", "Ctrl+I", actions.showSettings)}});
  return menu;
}

}  // namespace tavenly
