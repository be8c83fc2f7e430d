#include "shell/headless.h"

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/json/serialize.hpp>

#include "app/app.h"
#include "bridge/bridge.h"
#include "control/shell_event_feed.h"
#include "platform/paths.h"
#include "platform/stop_signal.h"
#include "settings/settings_manager.h"
#include "shell/process_core.h"
#include "version.h"

namespace tavenly {
namespace {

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

// The shell of a machine without a display: log lines go to standard output, events to the
// browser transport's streams, and a quit wakes the wait for a stop signal. A quit that is not
// a real quit (Restart) is what closing a window would be: there is no window to hide, so the
// program keeps serving.
class HeadlessShell final : public Shell {
 public:
  HeadlessShell(ShellEventFeed& feed, std::function<bool()> quitting) : feed_(feed), quitting_(std::move(quitting)) {}

  void emitEvent(const std::string& name, const boost::json::value& payload) override {
    if (name == "log" && payload.is_string()) {
      // One write per line keeps lines whole when several threads log at once.
      std::string line(payload.get_string());
      if (line.empty() || line.back() != '\n') line.push_back('\n');
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fflush(stdout);
    }
    feed_.publish(name, boost::json::serialize(payload));
  }
  void quit() override {
    // The clean-up runs on the main thread once the wait ends, never on the caller's thread (a
    // control-service worker cannot wait for its own service to stop).
    if (quitting_()) requestStop();
  }
  void showWindow() override {}
  void setApplicationMenu(const AppMenu&) override {}

 private:
  ShellEventFeed& feed_;
  std::function<bool()> quitting_;
};

constexpr int kCannotServe = 1;

}  // namespace

int runHeadless(const HeadlessOptions& options) {
  // One main process per user and data directory: a second one could only fail to bind the
  // endpoint's port and stay up doing nothing.
  ProcessCore::Start start = ProcessCore::start("main", 0, nullptr);
  if (!start.core) {
    std::printf("%s is already running for this user and data directory; this start ends\n", kProductName);
    std::fflush(stdout);
    return kCannotServe;
  }
  ProcessCore& core = *start.core;
  App& app = core.app();
  Bridge& bridge = app.processBridge();
  // Nobody is at a station to answer a question about a site: stations admit every site
  // unless their settings say otherwise.
  app.setDefaultSiteMode(SiteMode::any);
  core.startShell(std::make_unique<HeadlessShell>(core.feed(), [&app] { return app.quitRequested(); }));
  bridge.Log(std::string(kProductName) + " " + kVersion + " running headless");
  SettingsManager& settings = app.settingsStore();
  writeDefaultsWhenMissing(settings, bridge);
  const AppSettings saved = settings.Get();
  const std::string settingsFile = pathToUtf8(settings.path());

  // A port from the command line is for this run: the saved one stays in the file.
  const std::string port = options.serverPort ? std::to_string(*options.serverPort) : saved.ServerPort;
  const std::string portSource = options.serverPort ? std::string("--port") : "\"serverPort\" in " + settingsFile;
  // A failed start is in the log already; the line below says what to do about it. Without the
  // endpoint there is nothing to serve here, so the program ends with a failure a service
  // manager can see (and restart it from, once the port is free).
  Status started = bridge.StartServer(port, saved.ServerKey);
  if (started) {
    const std::string keyHint = saved.ServerKey.empty() ? " (this machine only; no key set)" : "?key=<serverKey>";
    bridge.Log(fmt::format("Ready: print endpoint ws://127.0.0.1:{}/ws{} | printers: {} | settings: {} | logs: {} | {}",
                           bridge.endpointPort(), keyHint, printerSummary(bridge.GetPrinters()), settingsFile,
                           logFolder(bridge), howToStop()));
  } else if (started.error().find("address already in use") != std::string::npos) {
    bridge.Log(
        fmt::format("Not serving: port {} is already in use by another program (is this program already "
                    "running?); set {} to a free port and start again",
                    port, portSource));
  } else {
    bridge.Log(
        fmt::format("Not serving: the print endpoint did not start ({}); check {}", started.error(), portSource));
  }
  if (!started) {
    core.stop();
    std::printf("%s stopped\n", kProductName);
    std::fflush(stdout);
    return kCannotServe;
  }
  if (app.GetLogPort() > 0) {
    // Only on standard output, for the person who started the program: the token opens the service.
    std::printf("Control service: http://127.0.0.1:%lld/logs?token=%s\n", static_cast<long long>(app.GetLogPort()),
                app.GetControlToken().c_str());
    std::printf("Front end in a browser: http://127.0.0.1:%lld/ui/?token=%s\n",
                static_cast<long long>(app.GetLogPort()), app.GetControlToken().c_str());
    std::fflush(stdout);
  }
  waitForStopSignal();
  // Returns at once for the endpoint: jobs being followed are left to the print system.
  core.stop();
  // Nothing of the program's work runs after this line: a service manager's log can tell a
  // clean stop from a crash.
  std::printf("%s stopped\n", kProductName);
  std::fflush(stdout);
  return 0;
}

}  // namespace tavenly
