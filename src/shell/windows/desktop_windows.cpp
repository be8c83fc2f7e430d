#include <windows.h>

#include <fmt/format.h>
#include <boost/json/serialize.hpp>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "app/app.h"
#include "net/worker_pool.h"
#include "platform/data_dir.h"
#include "platform/paths.h"
#include "platform/stop_signal.h"
#include "platform/text_windows.h"
#include "settings/locales.h"
#include "shell/desktop.h"
#include "shell/process_core.h"
#include "shell/windows/app_window_windows.h"
#include "shell/windows/tray_icon_windows.h"
#include "version.h"

namespace tavenly {
namespace {

using windows::AppWindow;
using windows::TrayIcon;
using windows::WindowGeometry;

// Tray actions start window processes; two let a second click go while one still starts.
constexpr size_t kTrayWorkerThreads = 2;

// The window of each mode, as large as the desktop windows of the program are.
WindowGeometry geometryFor(const std::string& mode) {
  WindowGeometry geometry;
  geometry.width = 380;
  geometry.height = 660;
  if (mode == "logs") {
    geometry.width = 700;
    geometry.height = 500;
  } else if (mode == "help") {
    geometry.width = 800;
    geometry.height = 600;
  }
  return geometry;
}

std::string modeLabel(const std::string& mode) { return mode == "main" ? "main window" : mode + " window"; }

// Whether this session has a desktop to show windows on (a service's session or Wine without a
// display has none).
bool canOpenWindows() {
  HWND probe = CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
  if (probe == nullptr) return false;
  DestroyWindow(probe);
  return true;
}

// A program started from Explorer, a shortcut or the Run key gets a console of its own, which
// nobody reads: it goes. A console shared with the shell that started us stays.
void dropConsoleOwnedAlone() {
  DWORD processes[2];
  if (GetConsoleProcessList(processes, 2) == 1) FreeConsole();
}

// The window of this process: an app window of Edge showing the front end from the control
// service, or a page of the default browser where Edge is missing.
class WindowHost {
 public:
  WindowHost(std::string mode, WindowGeometry geometry, std::function<std::string()> address, Bridge& bridge)
      : mode_(std::move(mode)), geometry_(geometry), address_(std::move(address)), bridge_(bridge) {}

  // Brings the running window forward, or opens it. Failures go to the log.
  void show() {
    std::lock_guard lock(mu_);
    if (window_ && window_->present()) {
      // A window still on its way is left to come up by itself.
      (void)window_->bringToFront();
      return;
    }
    window_.reset();
    const std::string url = address_();
    if (url.empty()) {
      bridge_.Log(fmt::format("Cannot open the {}: the control service is not running", modeLabel(mode_)));
      return;
    }
    if (std::optional<std::filesystem::path> edge = windows::findEdge()) {
      Result<std::filesystem::path> profile = profileFolder();
      if (!profile) {
        bridge_.Log(fmt::format("Cannot open the {} in Microsoft Edge: {}", modeLabel(mode_), profile.error()));
      } else {
        Result<std::unique_ptr<AppWindow>> started =
            AppWindow::start(*edge, windows::edgeArguments(url, *profile, geometry_));
        if (started) {
          window_ = std::move(*started);
          return;
        }
        bridge_.Log(fmt::format("Cannot open the {} in Microsoft Edge: {}", modeLabel(mode_), started.error()));
      }
    } else if (!reportedNoEdge_) {
      reportedNoEdge_ = true;
      bridge_.Log("Microsoft Edge was not found: windows open in the default browser");
    }
    if (Status opened = windows::openInDefaultBrowser(url); !opened) {
      bridge_.Log(fmt::format("Cannot open the {}: {}", modeLabel(mode_), opened.error()));
    }
  }

  // Waits until the window has gone (at once when none was opened) or `cancel` is signalled.
  void waitUntilGone(HANDLE cancel) {
    AppWindow* window = nullptr;
    {
      std::lock_guard lock(mu_);
      window = window_.get();
    }
    // Only this process's own mode waits here, and nothing replaces its window meanwhile: a
    // show() that finds it gone comes from a later start, which ends once it has asked.
    if (window != nullptr) window->waitUntilGone(cancel);
  }

  // Ends the window's browser process.
  void close() {
    std::lock_guard lock(mu_);
    window_.reset();
  }

 private:
  // One profile per user and mode, in a folder only this user may open: each window is a
  // browser process of its own, and what a browser keeps (the address with its token among it)
  // stays out of other users' reach.
  Result<std::filesystem::path> profileFolder() {
    Result<std::filesystem::path> data = dataDirPath();
    if (!data) return fail(data.error());
    Result<std::wstring> user = windows::currentUserSid();
    if (!user) return fail(user.error());
    const std::filesystem::path own = *data / L"browser" / *user;
    if (Status made = windows::makeOwnerOnlyFolder(own); !made) return fail(made.error());
    return own / utf8ToWide(mode_);
  }

  const std::string mode_;
  const WindowGeometry geometry_;
  const std::function<std::string()> address_;
  Bridge& bridge_;
  std::mutex mu_;
  std::unique_ptr<AppWindow> window_;
  bool reportedNoEdge_ = false;
};

// The shell of the Windows desktop: events reach the windows' pages through the browser
// transport's streams; a quit ends the wait of the main thread.
class DesktopShell final : public Shell {
 public:
  DesktopShell(ShellEventFeed& feed, std::function<void()> show, std::function<bool()> quitting)
      : feed_(feed), show_(std::move(show)), quitting_(std::move(quitting)) {}

  void emitEvent(const std::string& name, const boost::json::value& payload) override {
    feed_.publish(name, boost::json::serialize(payload));
  }
  // The clean-up runs on the main thread once its wait ends. A quit that is not a real quit
  // (a restart request) would only hide the window elsewhere; a browser window stays as it is.
  void quit() override {
    if (quitting_()) requestStop();
  }
  void showWindow() override { show_(); }
  // The page carries its own menu and relabels it when the settings are reloaded.
  void setApplicationMenu(const AppMenu&) override {}

 private:
  ShellEventFeed& feed_;
  std::function<void()> show_;
  std::function<bool()> quitting_;
};

std::string pageAddress(int64_t port, const std::string& mode, const std::string& token) {
  if (port <= 0 || port > 65535) return {};
  return fmt::format("http://127.0.0.1:{}/ui/?mode={}&window=app&token={}", port, mode, token);
}

windows::TrayTexts trayTexts() {
  return {T("tray.tooltip"), T("tray.show"), T("menu.help"), T("menu.settings"), T("tray.quit")};
}

}  // namespace

Result<int> runDesktop(const WindowSelection& selection) {
  const std::string& mode = selection.mode;
  if (!canOpenWindows()) return fail(kNoDisplayError);

  // The window to bring forward when a later start of this mode asks for it. The lock lets the
  // teardown know that no such request is still at work on the window it is about to end.
  std::mutex shownMu;
  WindowHost* shownHost = nullptr;
  ProcessCore::Start start = ProcessCore::start(mode, selection.port, [&shownMu, &shownHost] {
    std::lock_guard lock(shownMu);
    if (shownHost != nullptr) shownHost->show();
  });
  if (!start.core) {
    std::printf("%s: the %s is already running; %s\n", kProductName, modeLabel(mode).c_str(),
                start.answered ? "it has been shown" : "it did not answer");
    std::fflush(stdout);
    return 0;
  }
  dropConsoleOwnedAlone();

  ProcessCore& core = *start.core;
  App& app = core.app();
  Bridge& bridge = app.processBridge();
  const AppSettings saved = app.settingsStore().Get();
  (void)LoadLocales(saved.Language);
  const bool isMain = mode == "main";

  WindowGeometry geometry = geometryFor(mode);
  if (isMain) {
    if (saved.WindowX != 0 || saved.WindowY != 0) {
      geometry.position = {static_cast<int>(saved.WindowX), static_cast<int>(saved.WindowY)};
    }
    geometry.maximized = saved.Maximized;
  }
  const int64_t pagePort = selection.pagePort;
  WindowHost host(
      mode, geometry,
      [&app, isMain, pagePort, mode] {
        return pageAddress(isMain ? app.GetLogPort() : pagePort, mode, app.GetControlToken());
      },
      bridge);
  core.startShell(std::make_unique<DesktopShell>(
      core.feed(), [&host] { host.show(); }, [&app] { return app.quitRequested(); }));

  // The tray's actions never wait behind each other or the tray's loop.
  WorkerPool trayWorkers(kTrayWorkerThreads);
  std::unique_ptr<TrayIcon> tray;
  if (isMain) {
    // A station started at logon serves whether or not its window ever opens; the page finds
    // the endpoint running and shows it so.
    (void)app.StartServer(saved.ServerPort, saved.ServerKey);
    windows::TrayActions actions;
    actions.showWindow = [&host] { host.show(); };
    actions.showHelp = [&app] { app.ShowHelp(); };
    actions.showSettings = [&app] { app.ShowSettings(); };
    actions.quit = [&app] { app.Quit(); };
    actions.runTask = [&trayWorkers](std::function<void()> task) { trayWorkers.post(std::move(task)); };
    Result<std::unique_ptr<TrayIcon>> made = TrayIcon::create(trayTexts(), std::move(actions));
    if (made) {
      tray = std::move(*made);
    } else {
      bridge.Log("No tray icon: " + made.error());
    }
  }

  {
    std::lock_guard lock(shownMu);
    shownHost = &host;
  }
  host.show();
  if (isMain) {
    // Closing the window leaves the program in the tray: only a quit or the session's end stop it.
    (void)waitForStopSignal();
  } else {
    // A window process lives as long as its window.
    HANDLE cancel = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread watcher([&host, cancel] {
      host.waitUntilGone(cancel);
      requestStop();
    });
    (void)waitForStopSignal();
    SetEvent(cancel);
    watcher.join();
    CloseHandle(cancel);
  }
  {
    std::lock_guard lock(shownMu);
    shownHost = nullptr;
  }
  // From here on the teardown is bounded: actions still waiting on a printer never hold the end.
  core.stop();
  tray.reset();
  host.close();
  return 0;
}

}  // namespace tavenly
