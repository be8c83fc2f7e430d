#include "shell/gtk/tray_icon.h"

#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <memory>
#include <vector>

#include "settings/locales.h"
#include "shell/gtk/app_icon.h"

namespace tavenly::gtk {

struct TrayIcon::Parts {
  TrayActions actions;
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  std::string iconFolder;
  // One entry per item: the action the item's handler hands to a worker.
  std::vector<std::unique_ptr<std::function<void()>>> handlers;
};

namespace {

GtkWidget* addItem(TrayIcon::Parts& parts, const std::string& text, std::function<void()> action) {
  GtkWidget* item = gtk_menu_item_new_with_label(text.c_str());
  gtk_widget_set_tooltip_text(item, text.c_str());
  auto handler = std::make_unique<std::function<void()>>([&parts, action = std::move(action)] {
    if (action && parts.actions.runTask) parts.actions.runTask(action);
  });
  g_signal_connect(item, "activate",
                   G_CALLBACK(+[](GtkMenuItem*, gpointer data) { (*static_cast<std::function<void()>*>(data))(); }),
                   handler.get());
  parts.handlers.push_back(std::move(handler));
  gtk_menu_shell_append(GTK_MENU_SHELL(parts.menu), item);
  return item;
}

}  // namespace

TrayIcon::TrayIcon(TrayActions actions) : parts_(new Parts) {
  parts_->actions = std::move(actions);
  Parts& parts = *parts_;
  Result<std::string> folder = writeTrayIconFolder();
  parts.iconFolder = folder ? *folder : "";
  parts.indicator = app_indicator_new("brenn-tavenly", folder ? "brenn-tavenly" : "printer",
                                      APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (folder) app_indicator_set_icon_theme_path(parts.indicator, folder->c_str());
  // Indicators have no tooltip of their own: the tooltip text becomes the icon's description,
  // which hosts show to screen readers and some as the hover text.
  const std::string tooltip = T("tray.tooltip");
  app_indicator_set_icon_full(parts.indicator, folder ? "brenn-tavenly" : "printer", tooltip.c_str());
  app_indicator_set_title(parts.indicator, T("tray.title").c_str());

  parts.menu = gtk_menu_new();
  GtkWidget* show = addItem(parts, T("tray.show"), parts.actions.showWindow);
  addItem(parts, T("menu.help"), parts.actions.showHelp);
  addItem(parts, T("menu.settings"), parts.actions.showSettings);
  gtk_menu_shell_append(GTK_MENU_SHELL(parts.menu), gtk_separator_menu_item_new());
  addItem(parts, T("tray.quit"), parts.actions.quit);
  gtk_widget_show_all(parts.menu);
  app_indicator_set_menu(parts.indicator, GTK_MENU(parts.menu));
  // Indicators open the menu on a left click; the middle (secondary) click is the closest to
  // "click the icon to bring the window back".
  app_indicator_set_secondary_activate_target(parts.indicator, show);
  app_indicator_set_status(parts.indicator, APP_INDICATOR_STATUS_ACTIVE);
}

TrayIcon::~TrayIcon() {
  app_indicator_set_status(parts_->indicator, APP_INDICATOR_STATUS_PASSIVE);
  g_object_unref(parts_->indicator);
  gtk_widget_destroy(parts_->menu);
  if (!parts_->iconFolder.empty()) {
    const std::string file = parts_->iconFolder + "/brenn-tavenly.png";
    g_remove(file.c_str());
    g_rmdir(parts_->iconFolder.c_str());
  }
  delete parts_;
}

}  // namespace tavenly::gtk
