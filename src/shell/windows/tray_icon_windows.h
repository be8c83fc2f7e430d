#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "common/result.h"

namespace tavenly::windows {

// The window class of the tray's hidden window: how a later start, or a test, finds it.
inline constexpr const wchar_t* kTrayWindowClass = L"BrennTavenlyTray";

// The message the notification area sends about the icon (lParam: the mouse message).
inline constexpr UINT kTrayCallbackMessage = WM_APP + 1;

// The tray icon's id within its window.
inline constexpr UINT kTrayIconId = 1;

// The commands of the tray menu: what WM_COMMAND carries when an item is chosen.
enum TrayCommand : UINT { kTrayShow = 1, kTrayHelp = 2, kTraySettings = 3, kTrayQuit = 4 };

// The texts of the icon and its menu, in the language of the program's start.
struct TrayTexts {
  std::string tooltip;
  std::string show;
  std::string help;
  std::string settings;
  std::string quit;
};

// What the icon does. Each action is handed to `runTask`, so the tray's loop never waits for one.
struct TrayActions {
  std::function<void()> showWindow;
  std::function<void()> showHelp;
  std::function<void()> showSettings;
  std::function<void()> quit;
  std::function<void(std::function<void()>)> runTask;
};

// The notification-area icon of the main process, on a hidden window and message loop of its own
// thread: left click shows the main window, right click opens the menu (show, help, settings,
// quit). The icon comes back when Explorer restarts.
class TrayIcon {
 public:
  // Starts the tray's thread and waits until its window and icon are made. Fails with the
  // system's reason when the window cannot be made (no desktop in this session); an icon the
  // notification area refuses is retried when Explorer announces itself.
  static Result<std::unique_ptr<TrayIcon>> create(TrayTexts texts, TrayActions actions);

  ~TrayIcon();  // removes the icon and joins the thread
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  HWND window() const { return window_; }

  struct Loop;  // what lives on the tray's thread

 private:
  TrayIcon() = default;

  HWND window_ = nullptr;
  std::unique_ptr<Loop> loop_;
  std::thread thread_;
};

}  // namespace tavenly::windows
