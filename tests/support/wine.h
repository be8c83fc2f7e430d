#pragma once

#ifdef _WIN32
#include <windows.h>
#endif

namespace tavenly::testing {

// Returns whether this test runs under Wine rather than on Windows itself (always false on
// Linux), for the few places where Wine's emulation differs from Windows and a test must say so.
inline bool runningUnderWine() {
#ifdef _WIN32
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

}  // namespace tavenly::testing
