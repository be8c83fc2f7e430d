#include <cstdio>
#include <string_view>

#include "bridge/bridge.h"
#include "platform/stop_signal.h"
#include "version.h"

namespace {

void printUsage() {
  std::printf(
      "Usage: brenn-tavenly [--version | --help]\n"
      "Runs the local print bridge until interrupted.\n");
}

}  // namespace

int main(int argc, char** argv) {
  tavenly::blockStopSignals();
  if (argc > 1) {
    const std::string_view arg = argv[1];
    if (arg == "--version" || arg == "-v") {
      std::printf("%s %s\n", tavenly::kProductName, tavenly::kVersion);
      return 0;
    }
    if (arg == "--help" || arg == "-h") {
      printUsage();
      return 0;
    }
  }
  auto bridge = tavenly::Bridge::NewBridge();
  bridge->SetLogger([](const std::string& message) {
    std::printf("%s\n", message.c_str());
    std::fflush(stdout);
  });
  bridge->Log(std::string(tavenly::kProductName) + " " + tavenly::kVersion + " started");
  tavenly::waitForStopSignal();
  bridge->Log("Stopped");
  return 0;
}
