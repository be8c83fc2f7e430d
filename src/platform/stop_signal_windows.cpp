#include <windows.h>

#include <csignal>

#include "platform/stop_signal.h"

namespace tavenly {
namespace {

HANDLE stopEvent() {
  static HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

BOOL WINAPI onConsoleEvent(DWORD) {
  SetEvent(stopEvent());
  return TRUE;
}

}  // namespace

void installStopSignalHandler() {
  stopEvent();
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

int waitForStopSignal() {
  WaitForSingleObject(stopEvent(), INFINITE);
  return SIGINT;
}

void requestStop() { SetEvent(stopEvent()); }

}  // namespace tavenly
