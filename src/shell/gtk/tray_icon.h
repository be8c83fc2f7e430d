#pragma once

#include <functional>
#include <memory>
#include <string>

namespace tavenly::gtk {

// What the tray's items do. Quit runs at once on the GTK thread, so it must only mark the quit and
// queue what follows; the others are handed to `runTask`, which runs them off the GTK thread.
struct TrayActions {
  std::function<void()> showWindow;
  std::function<void()> showHelp;
  std::function<void()> showSettings;
  std::function<void()> quit;
  std::function<void(std::function<void()>)> runTask;  // hands an action to a worker
};

// The tray icon of the main process (an AppIndicator; where the desktop has no indicator host it
// falls back to an icon in the system tray). Its texts are those of the locale table when it is
// made and stay so until the program starts again. Made and destroyed on the GTK thread.
class TrayIcon {
 public:
  explicit TrayIcon(TrayActions actions);
  ~TrayIcon();  // removes the icon
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  struct Pieces;  // the indicator, its menu and the items' handlers

 private:
  std::unique_ptr<Pieces> pieces_;
};

}  // namespace tavenly::gtk
