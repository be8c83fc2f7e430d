#include "shell/headless.h"

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "bridge/bridge.h"
#include "net/runtime.h"
#include "platform/paths.h"
#include "platform/stop_signal.h"
#include "settings/settings_manager.h"
#include "version.h"

namespace tavenly {
namespace {

constexpr const char* kHowToStop = "stop with Ctrl+C or SIGTERM";

std::string printerSummary(const Result<std::vector<PrinterInfo>>& printers) {
  if (!printers) return "none (" + printers.error() + ")";
  if (printers->empty()) return "none installed";
  std::string text;
  for (const PrinterInfo& printer : *printers) {
    if (!text.empty()) text += ", ";
    text += printer.name;
    if (printer.isDefault) text += " (default)";
  }
  return text;
}

std::string logFolder(Bridge& bridge) {
  Result<std::filesystem::path> dir = bridge.logDirPath();
  return dir ? pathToUtf8(*dir) : "unavailable (" + dir.error() + ")";
}

// A headless user has no settings window: a file with every field at its default is the
// place to put a key or another port.
void writeDefaultsWhenMissing(SettingsManager& settings, Bridge& bridge) {
  std::error_code ec;
  if (std::filesystem::symlink_status(settings.path(), ec).type() != std::filesystem::file_type::not_found) return;
  if (Status saved = settings.Save(settings.Get()); !saved) {
    bridge.Log("Settings: cannot write " + pathToUtf8(settings.path()) + ": " + saved.error());
  }
}

}  // namespace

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
  writeDefaultsWhenMissing(*settings, *bridge);
  const AppSettings saved = settings->Get();
  const std::string settingsFile = pathToUtf8(settings->path());

  // A failed start is in the log already; the process stays up like the windowed program,
  // which shows the endpoint as stopped. The line below says what to do about it.
  Status started = bridge->StartServer(saved.ServerPort, saved.ServerKey);
  if (started) {
    const std::string keyHint = saved.ServerKey.empty() ? " (this machine only; no key set)" : "?key=<serverKey>";
    bridge->Log(
        fmt::format("Ready: print endpoint ws://127.0.0.1:{}/ws{} | printers: {} | settings: {} | logs: {} | {}",
                    bridge->endpointPort(), keyHint, printerSummary(bridge->GetPrinters()), settingsFile,
                    logFolder(*bridge), kHowToStop));
  } else if (started.error().find("address already in use") != std::string::npos) {
    bridge->Log(
        fmt::format("Not serving: port {} is already in use by another program (is this program already "
                    "running?); set \"serverPort\" in {} to a free port and start again | {}",
                    saved.ServerPort, settingsFile, kHowToStop));
  } else {
    bridge->Log(fmt::format("Not serving: the print endpoint did not start ({}); check \"serverPort\" in {} | {}",
                            started.error(), settingsFile, kHowToStop));
  }
  bridge->StartRemoteForwarderWithSettings(saved, false);
  waitForStopSignal();
  bridge->StopRemoteForwarder();
  // Returns at once: jobs being followed are left to the print system.
  (void)bridge->StopServer();
  bridge.reset();
  return 0;
}

}  // namespace tavenly
