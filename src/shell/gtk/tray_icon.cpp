#include "shell/gtk/tray_icon.h"

#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <memory>
#include <vector>

#include "settings/locales.h"
#include "shell/gtk/app_icon.h"

namespace tavenly::gtk {

struct TrayIcon::Pieces {
  TrayActions actions;
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  std::string iconFolder;
  // One entry per item: the action the item's handler hands to a worker.
  std::vector<std::unique_ptr<std::function<void()>>> handlers;
};

namespace {

// How an item's action runs: handed to a worker, or at once on the GTK thread.
enum class Run { onWorker, now };

GtkWidget* addItem(TrayIcon::Pieces& pieces, const std::string& text, std::function<void()> action,
                   Run run = Run::onWorker) {
  GtkWidget* item = gtk_menu_item_new_with_label(text.c_str());
  gtk_widget_set_tooltip_text(item, text.c_str());
  auto handler = std::make_unique<std::function<void()>>([&pieces, action = std::move(action), run] {
    if (!action) return;
    if (run == Run::now) return action();
    if (pieces.actions.runTask) pieces.actions.runTask(action);
  });
  g_signal_connect(item, "activate",
                   G_CALLBACK(+[](GtkMenuItem*, gpointer data) { (*static_cast<std::function<void()>*>(data))(); }),
                   handler.get());
  pieces.handlers.push_back(std::move(handler));
  gtk_menu_shell_append(GTK_MENU_SHELL(pieces.menu), item);
  return item;
}

}  // namespace

TrayIcon::TrayIcon(TrayActions actions) : pieces_(new Pieces) {
  pieces_->actions = std::move(actions);
  Pieces& pieces = *pieces_;
  Result<std::string> folder = writeTrayIconFolder();
  pieces.iconFolder = folder ? *folder : "";
  pieces.indicator = app_indicator_new("brenn-tavenly", folder ? "brenn-tavenly" : "printer",
                                       APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (folder) app_indicator_set_icon_theme_path(pieces.indicator, folder->c_str());
  // Indicators have no tooltip of their own: the tooltip text becomes the icon's description,
  // which hosts show to screen readers and some as the hover text.
  const std::string tooltip = T("tray.tooltip");
  app_indicator_set_icon_full(pieces.indicator, folder ? "brenn-tavenly" : "printer", tooltip.c_str());
  app_indicator_set_title(pieces.indicator, T("tray.title").c_str());

  // Our own reference: the indicator drops its reference when it goes, and the menu must outlive
  // it until the teardown below destroys it.
  pieces.menu = GTK_WIDGET(g_object_ref_sink(gtk_menu_new()));
  GtkWidget* show = addItem(pieces, T("tray.show"), pieces.actions.showWindow);
  addItem(pieces, T("menu.help"), pieces.actions.showHelp);
  addItem(pieces, T("menu.settings"), pieces.actions.showSettings);
  gtk_menu_shell_append(GTK_MENU_SHELL(pieces.menu), gtk_separator_menu_item_new());
  // Whatever else is busy, Quit is never queued behind it.
  addItem(pieces, T("tray.quit"), pieces.actions.quit, Run::now);
  gtk_widget_show_all(pieces.menu);
  app_indicator_set_menu(pieces.indicator, GTK_MENU(pieces.menu));
  // Indicators open the menu on a left click; the middle (secondary) click is the closest to
  // "click the icon to bring the window back".
  app_indicator_set_secondary_activate_target(pieces.indicator, show);
  app_indicator_set_status(pieces.indicator, APP_INDICATOR_STATUS_ACTIVE);
}

TrayIcon::~TrayIcon() {
  app_indicator_set_status(pieces_->indicator, APP_INDICATOR_STATUS_PASSIVE);
  g_object_unref(pieces_->indicator);
  gtk_widget_destroy(pieces_->menu);
  g_object_unref(pieces_->menu);
  if (!pieces_->iconFolder.empty()) {
    const std::string file = pieces_->iconFolder + "/brenn-tavenly.png";
    g_remove(file.c_str());
    g_rmdir(pieces_->iconFolder.c_str());
  }
}

}  // namespace tavenly::gtk
