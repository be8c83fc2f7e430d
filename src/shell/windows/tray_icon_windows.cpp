/*
 * Keeps a notification-area icon alive on a thread of its own. TrayIcon::create fills a Loop and
 * starts the thread, which makes the hidden window, the menu and the icon, answers through a
 * promise and then pumps messages. Window messages reach Loop::handle through windowProc, which
 * finds the Loop in the window's user data, and a click or menu choice is handed to runTask
 * instead of running there. The end message deletes the icon and destroys the window, and the
 * WM_DESTROY that follows ends the message loop.
 */
#include "shell/windows/tray_icon_windows.h"

// shellapi.h needs the types of windows.h first.
#include <shellapi.h>

#include <algorithm>
#include <future>
#include <iterator>
#include <system_error>
#include <utility>

#include "platform/text_windows.h"

namespace tavenly::windows {
namespace {

// Posted by the destructor: the icon goes and the loop ends on the tray's own thread.
constexpr UINT kTrayEndMessage = WM_APP + 2;

// The program's icon, resource 1 of the executable (the one Explorer shows for it).
constexpr WORD kAppIconResource = 1;

// On Windows the system category reads the number as a GetLastError code and gives the system's
// own text for it.
std::string reasonOf(DWORD error) { return std::system_category().message(static_cast<int>(error)); }

// Cuts the text to what fits. The capacity includes the terminator and must be at least 1: with
// 128 elements, at most 127 are copied and the zero goes to index 127 at the latest.
void copyText(wchar_t* target, size_t capacity, const std::string& text) {
  const std::wstring wide = utf8ToWide(text);
  const size_t length = std::min(wide.size(), capacity - 1);
  wide.copy(target, length);
  target[length] = L'\0';
}

}  // namespace

// The texts and actions are set before the thread starts. From then on the tray's thread uses this
// state, so it needs no lock.
struct TrayIcon::Loop {
  TrayTexts texts;
  TrayActions actions;
  HWND window = nullptr;
  HMENU menu = nullptr;
  HICON icon = nullptr;
  // Zero means that no broadcast number was registered.
  UINT taskbarCreated = 0;

  // The window handle and the id together name the icon to the system, so adding and deleting must
  // both build their data here.
  NOTIFYICONDATAW iconData() const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = window;
    data.uID = kTrayIconId;
    data.uFlags = NIF_ICON | NIF_TIP | NIF_MESSAGE;
    data.uCallbackMessage = kTrayCallbackMessage;
    data.hIcon = icon;
    copyText(data.szTip, std::size(data.szTip), texts.tooltip);
    return data;
  }

  // The result is not looked at. A refused icon does not stop the tray, and the next
  // "TaskbarCreated" message calls this again.
  void addIcon() {
    NOTIFYICONDATAW data = iconData();
    Shell_NotifyIconW(NIM_ADD, &data);
  }

  void removeIcon() {
    NOTIFYICONDATAW data = iconData();
    Shell_NotifyIconW(NIM_DELETE, &data);
  }

  // The ids given here come back in WM_COMMAND, where handle turns them into actions. The
  // separator has no id of its own to answer to.
  void buildMenu() {
    menu = CreatePopupMenu();
    AppendMenuW(menu, MF_STRING, kTrayShow, utf8ToWide(texts.show).c_str());
    AppendMenuW(menu, MF_STRING, kTrayHelp, utf8ToWide(texts.help).c_str());
    AppendMenuW(menu, MF_STRING, kTraySettings, utf8ToWide(texts.settings).c_str());
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, kTrayQuit, utf8ToWide(texts.quit).c_str());
    // What a left click does is the menu's default, shown in bold as Windows does.
    SetMenuDefaultItem(menu, kTrayShow, FALSE);
  }

  void openMenu() {
    POINT at{};
    GetCursorPos(&at);
    // Without the window in front the menu would not close when the user clicks elsewhere.
    SetForegroundWindow(window);
    // Returns when the menu has closed. The choice is not its result: without TPM_RETURNCMD it
    // arrives at the window as WM_COMMAND.
    TrackPopupMenuEx(menu, TPM_RIGHTBUTTON, at.x, at.y, window, nullptr);
    // The empty message makes the thread turn to its queue once more after the menu; without it
    // the next menu may vanish as soon as it opens.
    PostMessageW(window, WM_NULL, 0, 0);
  }

  // Does nothing when the action or runTask is unset. runTask takes its function by value, so the
  // task holds a copy and not a reference into the Loop.
  void run(const std::function<void()>& action) {
    if (action && actions.runTask) actions.runTask(action);
  }

  LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kTrayCallbackMessage) {
      // No newer icon version is requested from the shell, so lParam is the plain mouse message
      // and nothing has to be unpacked.
      switch (static_cast<UINT>(lParam)) {
        case WM_LBUTTONUP:
          run(actions.showWindow);
          break;
        case WM_RBUTTONUP:
        case WM_CONTEXTMENU:
          openMenu();
          break;
        default:
          break;
      }
      return 0;
    }
    if (message == WM_COMMAND) {
      switch (LOWORD(wParam)) {
        case kTrayShow:
          run(actions.showWindow);
          break;
        case kTrayHelp:
          run(actions.showHelp);
          break;
        case kTraySettings:
          run(actions.showSettings);
          break;
        case kTrayQuit:
          run(actions.quit);
          break;
        default:
          break;
      }
      return 0;
    }
    // The test against 0 matters because WM_NULL is 0 and openMenu posts it: an unregistered
    // broadcast would otherwise add the icon after each menu.
    if (message == taskbarCreated && taskbarCreated != 0) {
      addIcon();
      return 0;
    }
    if (message == kTrayEndMessage) {
      // The icon goes first, while the window that identifies it still exists. DestroyWindow then
      // sends WM_DESTROY, which posts the quit message.
      removeIcon();
      DestroyWindow(window);
      return 0;
    }
    // Only the program ends the tray: a close sent from outside is ignored.
    if (message == WM_CLOSE) return 0;
    if (message == WM_DESTROY) {
      PostQuitMessage(0);
      return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }

  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // The Loop arrives as the last argument of CreateWindowExW. Its window is set here because
    // handle already needs it for messages sent before that call returns.
    if (message == WM_NCCREATE) {
      auto* loop = static_cast<Loop*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
      loop->window = window;
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(loop));
    }
    auto* loop = reinterpret_cast<Loop*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // Windows sends an overlapped window WM_GETMINMAXINFO before WM_NCCREATE, when no Loop is
    // stored yet.
    if (loop == nullptr) return DefWindowProcW(window, message, wParam, lParam);
    return loop->handle(message, wParam, lParam);
  }
};

Result<std::unique_ptr<TrayIcon>> TrayIcon::create(TrayTexts texts, TrayActions actions) {
  std::unique_ptr<TrayIcon> tray(new TrayIcon());
  tray->loop_ = std::make_unique<Loop>();
  tray->loop_->texts = std::move(texts);
  tray->loop_->actions = std::move(actions);
  std::promise<Result<HWND>> made;
  std::future<Result<HWND>> ready = made.get_future();
  Loop* loop = tray->loop_.get();
  tray->thread_ = std::thread([loop, &made] {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = Loop::windowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kTrayWindowClass;
    // The class stays registered after a tray ends, so a second tray in the same process finds it
    // there and goes on.
    if (!RegisterClassExW(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      made.set_value(fail("tray window class: " + reasonOf(GetLastError())));
      return;
    }
    // Registered before the window exists, so the number is known by the time a broadcast can
    // arrive.
    loop->taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
    loop->icon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kAppIconResource), IMAGE_ICON,
                                               GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
    // An executable without the icon resource still gets a visible icon, the system's default one.
    if (loop->icon == nullptr) loop->icon = LoadIconW(nullptr, MAKEINTRESOURCEW(32512));  // IDI_APPLICATION
    // A hidden top-level window rather than a message-only one: only these hear Explorer's
    // "TaskbarCreated" broadcast.
    HWND window = CreateWindowExW(0, kTrayWindowClass, L"Brenn-Tavenly", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                                  instance, loop);
    if (window == nullptr) {
      made.set_value(fail("tray window: " + reasonOf(GetLastError())));
      return;
    }
    // Menu and icon come before the promise is kept, so create returns a tray that can already
    // answer clicks.
    loop->buildMenu();
    loop->addIcon();
    made.set_value(window);
    MSG message;
    // Stops on 0, which is WM_QUIT, and also on -1, which is an error; a plain truth test would
    // spin on -1.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    // The menu was never attached to the window, so destroying the window does not free it.
    DestroyMenu(loop->menu);
  });
  Result<HWND> window = ready.get();
  if (!window) {
    tray->thread_.join();
    return fail(window.error());
  }
  tray->window_ = *window;
  return tray;
}

TrayIcon::~TrayIcon() {
  // A menu that is open runs a loop of its own; it closes first, then the end is handled.
  PostMessageW(window_, WM_CANCELMODE, 0, 0);
  // A message is needed because a window can be destroyed only by the thread that made it.
  PostMessageW(window_, kTrayEndMessage, 0, 0);
  thread_.join();
}

}  // namespace tavenly::windows
