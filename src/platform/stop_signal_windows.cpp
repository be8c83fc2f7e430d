#include <windows.h>

#include <csignal>
#include <thread>

#include "platform/stop_signal.h"

namespace tavenly {
namespace {

HANDLE stopEvent() {
  static HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

// Set once main has finished its clean-up and the process is on its way out.
HANDLE exitingEvent() {
  static HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

// Windows ends the process as soon as the handler of a console close, logoff or shutdown
// returns (or WM_ENDSESSION has been answered): holding on until main has cleaned up is what
// lets Cleanup run. The system's own limit (5 s for a close, longer for a session end) still
// applies; this wait only keeps us from giving up earlier.
constexpr DWORD kCleanupAllowanceMs = 30'000;

void stopAndHoldUntilExit() {
  SetEvent(stopEvent());
  WaitForSingleObject(exitingEvent(), kCleanupAllowanceMs);
}

BOOL WINAPI onConsoleEvent(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    SetEvent(stopEvent());
  } else {
    stopAndHoldUntilExit();
  }
  return TRUE;
}

LRESULT CALLBACK sessionWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      if (wParam) stopAndHoldUntilExit();
      return 0;
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

// A program that loads user32 (ours does, through OpenSSL) gets no logoff or shutdown console
// event: the end of the session reaches it only as WM_QUERYENDSESSION / WM_ENDSESSION to a
// top-level window, so a hidden one waits for them on a thread of its own.
class SessionEndWatch {
 public:
  SessionEndWatch() {
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread_ = std::thread([this, ready] { run(ready); });
    WaitForSingleObject(ready, INFINITE);
    CloseHandle(ready);
  }

  // Runs at exit, after main has returned: a session end still waiting is let go, then the
  // window's thread is ended and joined.
  ~SessionEndWatch() {
    SetEvent(exitingEvent());
    if (window_ != nullptr) PostMessageW(window_, WM_CLOSE, 0, 0);
    if (thread_.joinable()) thread_.join();
  }

  SessionEndWatch(const SessionEndWatch&) = delete;
  SessionEndWatch& operator=(const SessionEndWatch&) = delete;

 private:
  void run(HANDLE ready) {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = sessionWindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"BrennTavenlySessionEnd";
    RegisterClassW(&windowClass);
    // Top-level and never shown: message-only windows are not told about the session's end.
    window_ = CreateWindowExW(0, windowClass.lpszClassName, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                              windowClass.hInstance, nullptr);
    SetEvent(ready);
    if (window_ == nullptr) return;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  }

  std::thread thread_;
  HWND window_ = nullptr;
};

}  // namespace

void installStopSignalHandler() {
  static SessionEndWatch watch;
  stopEvent();
  exitingEvent();
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

int waitForStopSignal() {
  WaitForSingleObject(stopEvent(), INFINITE);
  return SIGINT;
}

void requestStop() { SetEvent(stopEvent()); }

const char* howToStop() { return "stop with Ctrl+C"; }

}  // namespace tavenly
