#include <cstdio>
#include <string>
#include <vector>

#include "app/window_mode.h"
#include "platform/memory.h"
#include "platform/stop_signal.h"
#include "shell/desktop.h"
#include "shell/headless.h"
#include "version.h"

namespace {

void printUsage() {
  std::printf(
      "Usage: brenn-tavenly [--headless | --version | --help | settings PORT | logs PORT | help]\n"
      "Runs the local print bridge: a WebSocket print endpoint on port 1122 (path /ws).\n"
      "  --headless  run without a window; Ctrl+C or SIGTERM stops it\n");
}

}  // namespace

int main(int argc, char** argv) {
  // First of all: a stop signal that comes while the program starts is kept for the waiter.
  tavenly::installStopSignalHandler();
  tavenly::returnLargeBlocksToSystem();
  const std::vector<std::string> args(argv + 1, argv + argc);
  const tavenly::LaunchOptions options = tavenly::parseCommandLine(args);
  if (options.showVersion) {
    std::printf("%s %s\n", tavenly::kProductName, tavenly::kVersion);
    return 0;
  }
  if (options.showHelp) {
    printUsage();
    return 0;
  }
  if (options.headless) return tavenly::runHeadless();
  const tavenly::Result<int> desktop = tavenly::runDesktop(options.window);
  if (desktop) return *desktop;
  const bool noDisplay = desktop.error() == tavenly::kNoDisplayError;
  // A shell that is installed but cannot be loaded says why; the start then goes on as in a build
  // without one.
  if (!noDisplay && desktop.error() != tavenly::kNoDesktopShellError) {
    std::fprintf(stderr, "The desktop shell cannot be used: %s\n", desktop.error().c_str());
    std::fflush(stderr);
  }
  if (options.window.mode == "main") {
    std::printf("%s: running headless\n", noDisplay ? "No display available" : "This build has no desktop shell");
    std::fflush(stdout);
    return tavenly::runHeadless();
  }
  std::fprintf(stderr, "Error: the %s window needs %s\n", options.window.mode.c_str(),
               noDisplay ? "a display" : "the desktop shell, which this build does not have");
  return 0;
}
