#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavenly {

// The window mode of a process and the control service port it was given.
struct WindowSelection {
  std::string mode = "main";  // "main", "settings", "logs" or "help"
  int64_t port = 0;           // 0 when absent or not a number
  // Where a window whose page comes from the control service loads it: the port of every
  // secondary mode, the help window's included (its controller never reads one).
  int64_t pagePort = 0;
};

// Returns the window mode chosen by the process arguments (program name not included): no
// argument or any unknown word is "main"; "help" never reads a port; "logs" and "settings"
// read the second argument as a signed decimal port, 0 when it is no valid integer. The page
// port is that port, and for "help" the second argument read the same way.
WindowSelection selectWindowMode(const std::vector<std::string>& args);

// What the command line asks of this run.
struct LaunchOptions {
  WindowSelection window;
  bool headless = false;                         // --headless: no window even when a display is available
  bool showVersion = false;                      // --version
  bool showHelp = false;                         // --help
  std::optional<uint16_t> serverPort;            // --port N: the endpoint's port for this run only
  std::optional<std::filesystem::path> dataDir;  // --data-dir DIR: the data folder for this run only
  std::string error;                             // why the command line was refused; empty when it was accepted
};

// Returns the launch options. Options (words starting with "-") may come before or after the
// window mode word; the word after "logs" or "settings" is that mode's port whatever it looks
// like. A command line is refused (error set, naming the word) for an unknown option, an
// option without its value, a --port outside 1..65535, or --port without --headless (a window
// takes its port from the settings, which the settings window may change).
LaunchOptions parseCommandLine(const std::vector<std::string>& args);

}  // namespace tavenly
