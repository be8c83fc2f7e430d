// What a user's clicks and Explorer do to the program's desktop, for the tests that drive it
// from Linux under Wine:
//   desktop_probe tray            exit 0 when the tray's window and its icon exist
//   desktop_probe click left|right   the notification area's message for a click on the icon
//   desktop_probe command N       the message a click on tray menu item N sends
//   desktop_probe state PID       prints none, minimized, maximized or normal for PID's window
//   desktop_probe minimize PID    minimises PID's window
//   desktop_probe close PID       closes PID's window as its close button does
//   desktop_probe alive PID...    prints "PID alive" or "PID ended" for each
//   desktop_probe menu            prints "open" while a popup menu shows, else "closed"
//   desktop_probe cancel-menu     closes the tray's open menu as a click elsewhere does
#include <windows.h>
// shellapi.h needs the types of windows.h first.
#include <shellapi.h>

#include <cstdio>
#include <string>

namespace {

// As the program names them (src/shell/windows/tray_icon_windows.h).
constexpr const wchar_t* kTrayWindowClass = L"BrennTavenlyTray";
constexpr UINT kTrayCallbackMessage = WM_APP + 1;
constexpr UINT kTrayIconId = 1;

struct Search {
  DWORD pid;
  HWND found;
};

BOOL CALLBACK findWindow(HWND window, LPARAM context) {
  auto* search = reinterpret_cast<Search*>(context);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner != search->pid || !IsWindowVisible(window) || GetWindow(window, GW_OWNER) != nullptr) return TRUE;
  search->found = window;
  return FALSE;
}

HWND windowOf(const char* pid) {
  Search search{static_cast<DWORD>(std::stoul(pid)), nullptr};
  EnumWindows(findWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

HWND tray() { return FindWindowW(kTrayWindowClass, nullptr); }

// A shown popup menu (its window class is "#32768"); a desktop may hold hidden ones besides.
BOOL CALLBACK findOpenMenu(HWND window, LPARAM found) {
  wchar_t name[16];
  if (GetClassNameW(window, name, 16) == 0 || std::wstring(name) != L"#32768" || !IsWindowVisible(window)) return TRUE;
  *reinterpret_cast<bool*>(found) = true;
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string command = argv[1];
  if (command == "tray") {
    HWND window = tray();
    if (window == nullptr) {
      std::puts("no tray window");
      return 1;
    }
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = window;
    data.uID = kTrayIconId;
    // Changing nothing succeeds only for an icon the notification area has.
    if (!Shell_NotifyIconW(NIM_MODIFY, &data)) {
      std::puts("tray window without icon");
      return 1;
    }
    std::puts("tray window and icon");
    return 0;
  }
  if (command == "click" && argc == 3) {
    const LPARAM button = std::string(argv[2]) == "right" ? WM_RBUTTONUP : WM_LBUTTONUP;
    return PostMessageW(tray(), kTrayCallbackMessage, kTrayIconId, button) ? 0 : 1;
  }
  if (command == "command" && argc == 3) {
    return PostMessageW(tray(), WM_COMMAND, std::stoul(argv[2]), 0) ? 0 : 1;
  }
  if (command == "state" && argc == 3) {
    HWND window = windowOf(argv[2]);
    std::puts(window == nullptr ? "none" : IsIconic(window) ? "minimized" : IsZoomed(window) ? "maximized" : "normal");
    return 0;
  }
  if ((command == "minimize" || command == "close") && argc == 3) {
    HWND window = windowOf(argv[2]);
    if (window == nullptr) return 1;
    if (command == "minimize") return ShowWindow(window, SW_MINIMIZE) >= 0 ? 0 : 1;
    return PostMessageW(window, WM_CLOSE, 0, 0) ? 0 : 1;
  }
  if (command == "menu") {
    bool open = false;
    EnumWindows(findOpenMenu, reinterpret_cast<LPARAM>(&open));
    std::puts(open ? "open" : "closed");
    return 0;
  }
  if (command == "cancel-menu") return PostMessageW(tray(), WM_CANCELMODE, 0, 0) ? 0 : 1;
  if (command == "alive") {
    for (int i = 2; i < argc; ++i) {
      HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(std::stoul(argv[i])));
      const bool alive = process != nullptr && WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
      if (process != nullptr) CloseHandle(process);
      std::printf("%s %s\n", argv[i], alive ? "alive" : "ended");
    }
    return 0;
  }
  return 2;
}
