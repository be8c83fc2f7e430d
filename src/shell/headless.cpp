#include "shell/headless.h"

#include <cstdio>
#include <string>
#include <utility>

#include "bridge/bridge.h"
#include "net/runtime.h"
#include "platform/stop_signal.h"
#include "settings/settings_manager.h"
#include "version.h"

namespace tavenly {

int runHeadless() {
  // Declared first, so it is the last to go: every component runs on it.
  Runtime runtime;
  BridgeOptions options;
  options.runtime = &runtime;
  auto bridge = Bridge::NewBridge(std::move(options));
  bridge->SetLogger([](const std::string& message) {
    // One write per line keeps lines whole when several threads log at once.
    std::string line = message;
    if (line.empty() || line.back() != '\n') line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  });
  bridge->Log(std::string(kProductName) + " " + kVersion + " running headless");
  SettingsOptions settingsOptions;
  settingsOptions.log = bridge->logSink();
  auto settings = SettingsManager::NewSettingsManager(std::move(settingsOptions));
  const AppSettings saved = settings->Get();
  // A failed start is in the log already; the process stays up like the windowed program,
  // which shows the endpoint as stopped.
  (void)bridge->StartServer(saved.ServerPort, saved.ServerKey);
  waitForStopSignal();
  // Returns at once: jobs being followed are left to the print system.
  (void)bridge->StopServer();
  bridge.reset();
  return 0;
}

}  // namespace tavenly
