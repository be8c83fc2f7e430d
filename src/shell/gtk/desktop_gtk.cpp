#include <fmt/format.h>
#include <gtk/gtk.h>

#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include "app/app.h"
#include "net/worker_pool.h"
#include "platform/stop_signal.h"
#include "settings/locales.h"
#include "shell/desktop_entry.h"
#include "shell/gtk/app_scheme.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/gtk_thread.h"
#include "shell/gtk/script_bindings.h"
#include "shell/gtk/tray_icon.h"
#include "shell/gtk/web_window.h"
#include "shell/process_core.h"
#include "version.h"

namespace tavenly {
namespace {

using gtk::GtkShell;
using gtk::ScriptBindings;
using gtk::TrayActions;
using gtk::TrayIcon;
using gtk::WebWindow;

// Tray actions start window processes; two let a second click go while one still starts.
constexpr size_t kTrayWorkerThreads = 2;

// Set to 1 only by tests: lets a WebDriver session drive the window. Never on by default, since
// automation gives whoever reaches the inspector port full control of the page.
constexpr const char* kAutomationVariable = "TAVENLY_ALLOW_AUTOMATION";

bool automationAllowed() {
  const char* value = std::getenv(kAutomationVariable);
  return value != nullptr && std::string_view(value) == "1";
}

// The window of each mode: title key, size and minimum size.
gtk::WindowLayout layoutFor(const std::string& mode) {
  if (mode == "settings") return {T("window.settings"), 380, 660, 380, 600};
  if (mode == "logs") return {T("window.logs"), 700, 500, 380, 600};
  if (mode == "help") return {T("window.help"), 800, 600, 600, 400};
  return {T("window.main"), 380, 660, 380, 600};
}

// One web context per process, set up to stay small: the pages are few and local, so the
// document-viewer cache model is enough, and nothing is kept on disk between runs.
WebKitWebContext* newWebContext(bool automation) {
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  gtk::registerAppScheme(context);
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
  }
  return context;
}

WebKitWebView* offerWindowToSession(WebKitAutomationSession*, gpointer view) { return WEBKIT_WEB_VIEW(view); }

void onAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "brenn-tavenly");
  unsigned major = 0;
  unsigned minor = 0;
  unsigned micro = 0;
  (void)std::sscanf(kVersion, "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, major, minor, micro);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(offerWindowToSession), view);
}

// Lets a WebDriver session take the one window of this process as its browsing context.
void acceptAutomation(WebKitWebContext* context, gtk::WebWindow& window) {
  g_signal_connect(context, "automation-started", G_CALLBACK(onAutomationStarted), window.view());
}

std::string modeLabel(const std::string& mode) { return mode == "main" ? "main window" : mode + " window"; }

// Drops a GObject reference when it goes.
struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// SIGINT and SIGTERM (a session ending, a service manager) end the window as a quit would.
// Whichever thread the system hands them to, they land in the stop pipe; this watch's thread
// waits on it and hands the stop to the GTK thread. Going, it wakes that thread and joins it.
class StopSignalWatch {
 public:
  explicit StopSignalWatch(std::function<void()> onStop) : onStop_(std::move(onStop)) {
    waiter_ = std::thread([this] {
      (void)waitForStopSignal();
      if (ending_.load()) return;
      gtk::runOnGtkThread([this] { onStop_(); });
    });
  }
  ~StopSignalWatch() {
    ending_.store(true);
    requestStop();
    waiter_.join();
  }
  StopSignalWatch(const StopSignalWatch&) = delete;
  StopSignalWatch& operator=(const StopSignalWatch&) = delete;

 private:
  std::function<void()> onStop_;
  std::atomic<bool> ending_{false};
  std::thread waiter_;
};

}  // namespace

namespace gtk {

int runDesktopWindow(const WindowSelection& selection) {
  const std::string& mode = selection.mode;
  if (!gtk_init_check(nullptr, nullptr)) return kDesktopNoDisplay;

  // The window to bring forward when a later start of this mode asks for it; the pointer is
  // read only on the GTK thread.
  WebWindow* shownWindow = nullptr;
  ProcessCore::Start start = ProcessCore::start(mode, selection.port, [&shownWindow] {
    runOnGtkThread([&shownWindow] {
      if (shownWindow != nullptr) shownWindow->present();
    });
  });
  if (!start.core) {
    std::printf("%s: the %s is already running; %s\n", kProductName, modeLabel(mode).c_str(),
                start.answered ? "it has been shown" : "it did not answer");
    std::fflush(stdout);
    return 0;
  }
  g_set_prgname("brenn-tavenly");
  g_set_application_name(kProductName);

  // Declared after the core, so they go before it: its stop() bounds how long they may take.
  ProcessCore& core = *start.core;
  App& app = core.app();
  const AppSettings saved = app.settingsStore().Get();
  (void)LoadLocales(saved.Language);
  const bool isMain = mode == "main";
  const bool automation = automationAllowed();

  GObjectPtr<WebKitWebContext> context(newWebContext(automation));
  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  WebWindow window(context.get(), content.get(), layoutFor(mode), automation);
  ScriptBindings bindings(content.get(), window.view(), app.bindings());
  if (automation) acceptAutomation(context.get(), window);

  // The real end of the window: the page may finish a pending save, then the loop ends.
  bool closing = false;
  auto closeForGood = [&] {
    if (closing) return;
    closing = true;
    window.flushPage([] { gtk_main_quit(); });
  };
  // Closing the main window only hides it unless a quit is under way; other windows end.
  auto onCloseRequest = [&] {
    if (!isMain || app.beforeClose()) return closeForGood();
    window.hide();
  };
  window.setCloseRequestHandler(onCloseRequest);
  auto shell = std::make_unique<GtkShell>(core.feed());
  shell->attach(&window, onCloseRequest, isMain);
  GtkShell& shownShell = *shell;

  // The tray's actions never queue behind the page's calls: Quit only marks the quit and queues
  // the close, so it runs on the GTK thread at once; the others start window processes on
  // workers of their own.
  WorkerPool trayWorkers(kTrayWorkerThreads);
  std::unique_ptr<TrayIcon> tray;
  if (isMain) {
    window.setMenu(app.CreateMenu(saved.Language));
    TrayActions actions;
    actions.showWindow = [&shownShell] { shownShell.showWindow(); };
    actions.showHelp = [&app] { app.ShowHelp(); };
    actions.showSettings = [&app] { app.ShowSettings(); };
    actions.quit = [&app] { app.Quit(); };
    actions.runTask = [&trayWorkers](std::function<void()> task) { trayWorkers.post(std::move(task)); };
    tray = std::make_unique<TrayIcon>(std::move(actions));
  }

  StopSignalWatch stopWatch([&app, isMain, &closeForGood] {
    if (isMain) return app.Quit();
    closeForGood();
  });

  core.startShell(std::move(shell));
  if (isMain) {
    if (saved.WindowX != 0 || saved.WindowY != 0)
      gtk_window_move(window.window(), static_cast<gint>(saved.WindowX), static_cast<gint>(saved.WindowY));
    if (saved.Maximized) gtk_window_maximize(window.window());
  }
  shownWindow = &window;
  window.present();
  gtk_main();
  shownWindow = nullptr;
  // From here on the teardown is bounded: page calls or tray actions still waiting on a printer
  // never hold the end of the program.
  core.stop();
  return 0;
}

}  // namespace gtk
}  // namespace tavenly

extern "C" __attribute__((visibility("default"))) int tavenly_desktop_run(const tavenly::WindowSelection* selection) {
  return tavenly::gtk::runDesktopWindow(*selection);
}

extern "C" __attribute__((visibility("default"))) const char* tavenly_desktop_version() { return tavenly::kVersion; }
