#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavenly {

// The window mode of a process and the control service port it was given.
struct WindowSelection {
  std::string mode = "main";  // "main", "settings", "logs" or "help"
  int64_t port = 0;           // 0 when absent or not a number
};

// Returns the window mode chosen by the process arguments (program name not included): no
// argument or any unknown word is "main"; "help" never reads a port; "logs" and "settings"
// read the second argument as a signed decimal port, 0 when it is no valid integer.
WindowSelection selectWindowMode(const std::vector<std::string>& args);

// What the command line asks of this run.
struct LaunchOptions {
  WindowSelection window;
  bool headless = false;     // --headless: no window even when a display is available
  bool showVersion = false;  // --version
  bool showHelp = false;     // --help
};

// Returns the launch options: the program's own flags when the first argument is one, else
// the window mode selection.
LaunchOptions parseCommandLine(const std::vector<std::string>& args);

}  // namespace tavenly
