/*
 * Turns the program's menu description into GTK widgets. Shortcut text is first respelled for GTK,
 * then parsed into a key and modifiers. These are bound to the entry's activate signal, so a click
 * and a shortcut reach the same callback.
 */
#include "shell/gtk/menu_bar.h"

#include <cctype>
#include <sstream>

namespace tavenly::gtk {

std::string gtkAccelerator(const std::string& accelerator) {
  std::string result;
  // Kept apart from the modifiers so that it comes last wherever it stood: "F5+Shift" gives
  // "<Shift>F5".
  std::string key;
  std::istringstream parts(accelerator);
  for (std::string part; std::getline(parts, part, '+');) {
    std::string lower;
    // The cast matters for bytes outside ASCII: tolower is undefined for negative values other
    // than EOF.
    for (const char c : part) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    if (lower == "ctrl" || lower == "control" || lower == "cmdorctrl" || lower == "commandorcontrol") {
      result += "<Control>";
    } else if (lower == "shift") {
      result += "<Shift>";
    } else if (lower == "alt" || lower == "option") {
      result += "<Alt>";
    } else if (lower == "super") {
      result += "<Super>";
    } else {
      // Single letters are lower case in GTK's names; named keys ("F5", "Delete") keep theirs.
      key = part.size() == 1 ? lower : part;
    }
  }
  // Modifiers alone, as in "Ctrl+Shift", make no shortcut, so the result is empty for them too.
  if (key.empty()) return {};
  return result + key;
}

GtkWidget* buildMenuBar(const AppMenu& menu, GtkAccelGroup* accelerators) {
  GtkWidget* bar = gtk_menu_bar_new();
  for (const Submenu& submenu : menu) {
    GtkWidget* top = gtk_menu_item_new_with_label(submenu.label.c_str());
    GtkWidget* items = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(items), accelerators);
    for (const MenuItem& item : submenu.items) {
      if (item.separator) {
        gtk_menu_shell_append(GTK_MENU_SHELL(items), gtk_separator_menu_item_new());
        continue;
      }
      GtkWidget* entry = gtk_menu_item_new_with_label(item.label.c_str());
      g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                         const auto* clicked = static_cast<const MenuItem*>(data);
                         if (clicked->onClick) clicked->onClick();
                       }),
                       const_cast<MenuItem*>(&item));
      guint key = 0;
      GdkModifierType modifiers{};
      const std::string accel = gtkAccelerator(item.accelerator);
      if (!accel.empty()) gtk_accelerator_parse(accel.c_str(), &key, &modifiers);
      // The key is still 0 when the item has no shortcut or GTK could not parse it; the entry is
      // then added without one.
      if (key != 0) gtk_widget_add_accelerator(entry, "activate", accelerators, key, modifiers, GTK_ACCEL_VISIBLE);
      gtk_menu_shell_append(GTK_MENU_SHELL(items), entry);
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), items);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  }
  return bar;
}

}  // namespace tavenly::gtk
