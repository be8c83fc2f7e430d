#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/window_mode.h"
#include "common/text.h"
#include "platform/data_dir.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/paths.h"
#include "platform/stop_signal.h"
#include "shell/desktop.h"
#include "shell/headless.h"
#include "version.h"

namespace {

// Exit statuses a service manager and a script can tell apart.
constexpr int kExitCannotRun = 1;
constexpr int kExitUsage = 2;

constexpr const char* kUsage =
    "Usage: brenn-tavenly [--headless [--port N]] [--data-dir DIR]\n"
    "       brenn-tavenly settings PORT | logs PORT | help\n"
    "       brenn-tavenly --help | --version\n";

void printHelp() {
  std::fputs(kUsage, stdout);
  std::fputs(
      "\n"
      "Runs the local print bridge: web pages print PDF documents on this machine's printers\n"
      "through a WebSocket endpoint (port 1122 unless the settings say otherwise, path /ws).\n"
      "\n"
      "Modes:\n"
      "  (none)            the main window, with a tray icon; headless when there is no display\n"
      "                    or no desktop shell\n"
      "  --headless        no window: serve until SIGTERM or Ctrl+C, log lines on standard output\n"
      "  settings PORT, logs PORT, help\n"
      "                    a secondary window; the main program starts these itself\n"
      "\n"
      "Options:\n"
      "  --port N          serve the print endpoint on port N (1-65535) for this run only;\n"
      "                    settings.json is not changed (with --headless)\n"
      "  --data-dir DIR    keep settings and logs in DIR for this run only; DIR must belong to\n"
      "                    this user and be writable by no one else\n"
      "  -h, --help        show this help and exit\n"
      "  -v, --version     show the version and exit\n"
      "\n"
      "Files:\n"
      "  DATA/settings.json     settings (port, key, language, cloud print server)\n"
      "  DATA/logs/YYYYMMDD.txt the log of each day\n"
      "  DATA is --data-dir DIR, else $TAVENLY_DATA_DIR, else $ProgramData/Tavenly,\n"
      "  else $XDG_DATA_HOME/Tavenly (~/.local/share/Tavenly)\n"
      "\n"
      "Environment:\n"
      "  TAVENLY_DATA_DIR, ProgramData, XDG_DATA_HOME, HOME  where the data folder is\n"
      "  CUPS_SERVER                         the print scheduler to use (libcups)\n"
      "  HTTPS_PROXY, HTTP_PROXY, NO_PROXY   proxy for the cloud print server\n"
      "  COMPUTERNAME                        the name reported to the cloud print server\n"
      "  DISPLAY, WAYLAND_DISPLAY            where windows open\n"
      "\n"
      "Exit status: 0 after a clean stop, --help or --version; 1 when the program cannot run\n"
      "(port in use, already running for this data folder, no display for a window); 2 for a\n"
      "command line it does not accept.\n",
      stdout);
}

int refuseUsage(const std::string& why) {
  std::fprintf(stderr, "brenn-tavenly: %s\n%sTry 'brenn-tavenly --help' for more.\n", why.c_str(), kUsage);
  return kExitUsage;
}

// Makes `dir` (named by `source`) the data folder of this process and of the window processes
// it starts, once it is known to be a safe place for settings and secrets. Returns the refusal,
// or empty.
std::string chooseDataDir(const std::filesystem::path& dir, const std::string& source) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(dir, ec).lexically_normal();
  if (ec) return source + " " + tavenly::pathToUtf8(dir) + ": " + ec.message();
  if (tavenly::Status usable = tavenly::checkPrivateFolderCandidate(absolute); !usable) {
    return source + " " + tavenly::pathToUtf8(absolute) + ": " + usable.error();
  }
  if (!tavenly::setProcessEnv(tavenly::kDataDirVariable, tavenly::pathToUtf8(absolute))) {
    return source + " " + tavenly::pathToUtf8(absolute) + ": cannot be passed on";
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  // First of all: a stop signal that comes while the program starts is kept for the waiter.
  tavenly::installStopSignalHandler();
  tavenly::returnLargeBlocksToSystem();
  const std::vector<std::string> args(argv + 1, argv + argc);
  const tavenly::LaunchOptions options = tavenly::parseCommandLine(args);
  if (!options.error.empty()) return refuseUsage(options.error);
  if (options.showHelp) {
    printHelp();
    return 0;
  }
  if (options.showVersion) {
    std::printf("%s %s\n", tavenly::kProductName, tavenly::kVersion);
    return 0;
  }
  // Before any thread starts: the choice travels in the environment.
  // A folder named in the environment gets the same check as one on the command line.
  std::string refused;
  if (options.dataDir) {
    refused = chooseDataDir(*options.dataDir, "--data-dir");
  } else if (auto inherited = tavenly::processEnv(tavenly::kDataDirVariable);
             inherited && !tavenly::isBlank(*inherited)) {
    refused = chooseDataDir(tavenly::pathFromUtf8(tavenly::trimSpace(*inherited)), tavenly::kDataDirVariable);
  }
  if (!refused.empty()) return refuseUsage(refused);
  tavenly::HeadlessOptions headless;
  headless.serverPort = options.serverPort;
  if (options.headless) return tavenly::runHeadless(headless);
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
    return tavenly::runHeadless(headless);
  }
  std::fprintf(stderr, "Error: the %s window needs %s\n", options.window.mode.c_str(),
               noDisplay ? "a display" : "the desktop shell, which this build does not have");
  return kExitCannotRun;
}
