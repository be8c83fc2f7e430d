#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/bindings.h"
#include "app/shell.h"
#include "bridge/bridge.h"
#include "control/shell_event_feed.h"
#include "platform/environment.h"
#include "platform/executable_path.h"
#include "platform/process.h"
#include "settings/settings_manager.h"

namespace tavenly {

// The environment variable through which the main process hands the control service's token to
// the window processes it starts: never on a command line, where every user could read it.
inline constexpr const char* kControlTokenVariable = "TAVENLY_CONTROL_TOKEN";

// Starts a window process: the program, its arguments and the extra environment.
using WindowStarter = std::function<Result<std::unique_ptr<ChildProcess>>(
    const std::string& program, const std::vector<std::string>& args, const ProcessOptions& options)>;

// What an App is built from; every member has a working default for the program.
struct AppOptions {
  BridgeOptions bridge;
  SettingsOptions settings;
  ExecutablePathLookup executablePath;    // default: currentExecutablePath
  WindowStarter startWindow;              // default: startProcess
  EnvLookup env;                          // default: the process environment
  std::function<void()> exitProcess;      // default: ends the process with status 0
  std::function<std::string()> newToken;  // default: 128 random bits in hexadecimal
};

// The controller of one process: owns its bridge and settings store, turns the bridge's
// callbacks into shell events, runs the main process's services, and exports its operations
// to the page as one table of bindings.
class App {
 public:
  // Returns a controller for window mode `mode` ("main", "settings", "logs", "help") given the
  // control port `logPort` (0 when there is none): the bridge is made (and with it the day's
  // log file) and the settings loaded. The control token is a new random one in the main
  // process and the one inherited through the environment in a window process.
  static std::unique_ptr<App> NewApp(const std::string& mode, int64_t logPort, AppOptions options = {});

  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // The start-up step, once, from the shell: installs the bridge's callbacks and, in the main
  // process, starts the control service and (when the settings ask for it) the forwarder.
  // `shell` must outlive the App.
  void startup(Shell& shell);

  // The close hook of the main window: returns true when the window may really close (a quit
  // is under way; Cleanup has run), false when it is only to be hidden.
  bool beforeClose();

  // Returns whether a quit is under way (Quit was called): a shell without a window ends only then.
  bool quitRequested() const { return isQuitting.load(); }

  // Returns the exported operations: every transport carries calls to this table.
  const BindingTable& bindings() const { return bindings_; }

  // Exported operations (see bindings()).
  std::string GetAppMode() const { return AppMode; }
  int64_t GetLogPort() const { return LogPort.load(); }
  std::string GetControlToken() const { return controlToken_; }
  AppSettings GetSettings();
  Status SaveSettings(AppSettings value) { return settings->Save(std::move(value)); }
  Result<std::vector<PrinterInfo>> GetPrinters() { return bridge->GetPrinters(); }
  Status StartServer(const std::string& port, const std::string& key) { return bridge->StartServer(port, key); }
  Status StopServer() { return bridge->StopServer(); }
  std::string GetUsageGuide() const;
  std::vector<RecentJob> GetRecentJobs() const { return bridge->GetRecentJobs(); }
  Result<std::vector<PrinterState>> GetPrinterStates() { return bridge->GetPrinterStates(); }
  JobAnswer PrintTestPage(const std::string& printer) { return bridge->PrintTestPage(printer); }
  RemoteForwarderStatus GetRemoteForwarderStatus();
  void ConnectRemoteForwarder();
  void DisconnectRemoteForwarder();
  void ShowSettings();
  void ShowLogs();
  void ShowHelp();
  AppMenu CreateMenu(const std::string& language);
  void Reload();
  void UpdateUI(const std::string& language);
  void Quit();
  void Restart();
  void Cleanup();
  // Answers the open question about `site` with "allow" (remembered in allowedSites), "once"
  // (nothing remembered) or "deny" (remembered in blockedSites). Fails with "unknown answer:
  // X", "not a site origin: X", the settings file's error (the waiting connections are answered
  // all the same), or, for "once", "no question about SITE is open".
  Status AnswerSitePrompt(const std::string& site, const std::string& answer);
  // Returns the sites asked about now, oldest question first.
  std::vector<std::string> GetSitePrompts() const { return bridge->OpenSitePrompts(); }

  // Sets which site policy an absent "sitePolicy" means: "ask" (the default) where a person
  // answers in a window, "any" for a headless station. Applies it at once.
  void setDefaultSiteMode(SiteMode mode);

  // Lets a browser pointed at the control service receive the events of `feed`, as the window
  // does (its calls reach this table in any case). Call before startup; `feed` must outlive the App.
  void offerBrowserTransport(ShellEventFeed& feed);

  // Returns the process's bridge, for the shell's start of the endpoint in a headless run.
  Bridge& processBridge() { return *bridge; }

  // Returns the process's settings store.
  SettingsManager& settingsStore() { return *settings; }

 private:
  App(std::string mode, int64_t logPort, AppOptions options);

  void installCallbacks();
  void startMainServices();
  void spawnWindow(const std::string& mode, std::unique_ptr<ChildProcess>& record);
  void watchWindow(ChildProcess& child);
  void reapEndedWindows();
  void endWindows();
  void registerBindings();
  void registerOperatorBindings();
  void emit(const std::string& name, const boost::json::value& payload);
  // Hands the settings' site policy to the endpoint; reports entries it cannot use to the log.
  void applySiteAccess();
  // Records `site` in one list of the settings and takes it out of the other.
  Status rememberSite(const std::string& site, bool allowed);

  AppOptions options_;
  std::atomic<Shell*> ctx{nullptr};
  const std::string AppMode;
  std::atomic<int64_t> LogPort;
  std::unique_ptr<Bridge> bridge;
  std::unique_ptr<SettingsManager> settings;
  std::atomic<bool> isQuitting{false};
  std::mutex logsMu;  // serialises the three window openers and guards the records below
  std::unique_ptr<ChildProcess> settingsCmd;
  std::unique_ptr<ChildProcess> logsCmd;
  std::unique_ptr<ChildProcess> helpCmd;
  // Windows replaced in their record keep running; they are ended with the program.
  std::vector<std::unique_ptr<ChildProcess>> replacedWindows_;
  // One waiter per started window, so a window that ends is reaped at once rather than left a
  // zombie until the program exits; joined once its window has ended. Guarded by logsMu.
  struct WindowWatch {
    ChildProcess* child;
    std::shared_ptr<std::atomic<bool>> ended;
    std::thread waiter;
  };
  std::vector<WindowWatch> windowWatches_;
  std::string controlToken_;
  BindingTable bindings_;
  std::mutex countEmitMu_;  // one "client_count" event at a time
  std::atomic<SiteMode> defaultSiteMode_{SiteMode::ask};
  std::mutex sitesMu_;  // one change of the site lists at a time, read to written
};

}  // namespace tavenly
