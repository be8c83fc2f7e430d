#pragma once

#include <boost/json/value.hpp>
#include <functional>
#include <string>
#include <vector>

namespace tavenly {

// One entry of an application submenu: a text item with an optional accelerator ("Ctrl+L"), or
// a separator.
struct MenuItem {
  std::string label;
  std::string accelerator;
  std::function<void()> onClick;
  bool separator = false;
};

// One top-level entry of the application menu and its items.
struct Submenu {
  std::string label;
  std::vector<MenuItem> items;
};

using AppMenu = std::vector<Submenu>;

// What the controller needs of the desktop: a window shell on a desktop, a console stand-in on
// a machine without one. Every operation is safe to call from any thread.
class Shell {
 public:
  virtual ~Shell() = default;

  // Delivers the event `name` with `payload` (null when it has none) to the page of this process.
  virtual void emitEvent(const std::string& name, const boost::json::value& payload) = 0;

  // Asks the shell to end its run; the main window's close hook decides whether it really ends.
  virtual void quit() = 0;

  // Shows the process's window, bringing it back when it is hidden.
  virtual void showWindow() = 0;

  // Makes `menu` the application menu of the window (a shell without menus ignores it).
  virtual void setApplicationMenu(const AppMenu& menu) = 0;
};

}  // namespace tavenly
