#pragma once

#include "app/window_mode.h"

// What the program and its desktop module agree on. The module is built from the same sources in
// the same build as the program and resolves the core's symbols from it, so a module of another
// version is refused before anything of it runs.
namespace tavenly {

// The module's file name, beside the program in the build tree or in the program's library folder.
inline constexpr const char* kDesktopModuleFile = "brenn-tavenly-desktop.so";

// int tavenly_desktop_run(const WindowSelection*): runs the window of the selection and returns
// the exit status, or kDesktopNoDisplay when no display could be opened.
inline constexpr const char* kDesktopRunSymbol = "tavenly_desktop_run";
using DesktopRun = int (*)(const WindowSelection*);
inline constexpr int kDesktopNoDisplay = -1;

// const char* tavenly_desktop_version(): the program version the module was built with.
inline constexpr const char* kDesktopVersionSymbol = "tavenly_desktop_version";
using DesktopVersion = const char* (*)();

}  // namespace tavenly
