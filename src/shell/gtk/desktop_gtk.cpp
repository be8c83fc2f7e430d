#include <fmt/format.h>
#include <gtk/gtk.h>

#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

#include "app/app.h"
#include "control/shell_event_feed.h"
#include "net/runtime.h"
#include "platform/data_dir.h"
#include "platform/paths.h"
#include "platform/single_instance.h"
#include "platform/stop_signal.h"
#include "settings/locales.h"
#include "shell/desktop.h"
#include "shell/gtk/app_scheme.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/gtk_thread.h"
#include "shell/gtk/script_bindings.h"
#include "shell/gtk/tray_icon.h"
#include "shell/gtk/web_window.h"
#include "version.h"

namespace tavenly {
namespace {

// Set to 1 only by tests: lets a WebDriver session drive the window. Never on by default, since
// automation gives whoever reaches the inspector port full control of the page.
constexpr const char* kAutomationVariable = "TAVENLY_ALLOW_AUTOMATION";

bool hasDisplayVariable() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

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

}  // namespace

Result<int> runDesktop(const WindowSelection& selection) {
  if (!hasDisplayVariable()) return fail(kNoDisplayError);
  const std::string& mode = selection.mode;

  // The window to bring forward when a later start of this mode asks for it; the pointer is
  // read only on the GTK thread.
  gtk::WebWindow* shownWindow = nullptr;
  std::unique_ptr<InstanceLock> lock;
  Result<std::filesystem::path> dataDir = dataDirPath();
  const std::string name =
      singleInstanceNameForThisUser(instanceIdForMode(mode), dataDir ? pathToUtf8(*dataDir) : std::string());
  Result<InstanceClaim> claim = claimSingleInstance(name, [&shownWindow] {
    gtk::runOnGtkThread([&shownWindow] {
      if (shownWindow != nullptr) shownWindow->present();
    });
  });
  if (claim && !claim->lock) {
    std::printf("%s: the %s is already running; %s\n", kProductName, modeLabel(mode).c_str(),
                claim->answered ? "it has been shown" : "it did not answer");
    std::fflush(stdout);
    return 0;
  }
  if (claim) lock = std::move(claim->lock);
  if (!claim) std::fprintf(stderr, "Single instance lock unavailable: %s\n", claim.error().c_str());

  if (!gtk_init_check(nullptr, nullptr)) return fail(kNoDisplayError);
  g_set_prgname("brenn-tavenly");
  g_set_application_name(kProductName);

  // Declared in this order so that they go in reverse: the App's callbacks reach the shell and
  // the feed, and every component runs on the runtime.
  Runtime runtime;
  ShellEventFeed feed;
  gtk::GtkShell shell(feed);
  AppOptions options;
  options.bridge.runtime = &runtime;
  auto app = App::NewApp(mode, selection.port, std::move(options));
  const AppSettings saved = app->settingsStore().Get();
  (void)LoadLocales(saved.Language);
  const bool isMain = mode == "main";
  const bool automation = automationAllowed();

  WebKitWebContext* context = newWebContext(automation);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  auto window = std::make_unique<gtk::WebWindow>(context, content, layoutFor(mode), automation);
  auto bindings = std::make_unique<gtk::ScriptBindings>(content, window->view(), app->bindings());
  if (automation) acceptAutomation(context, *window);

  // The real end of the window: the page may finish a pending save, then the loop ends.
  bool closing = false;
  auto closeForGood = [&] {
    if (closing) return;
    closing = true;
    window->flushPage([] { gtk_main_quit(); });
  };
  // Closing the main window only hides it unless a quit is under way; other windows end.
  auto onCloseRequest = [&] {
    if (!isMain || app->beforeClose()) return closeForGood();
    window->hide();
  };
  window->setCloseRequestHandler(onCloseRequest);
  shell.attach(window.get(), onCloseRequest, isMain);

  std::unique_ptr<gtk::TrayIcon> tray;
  if (isMain) {
    window->setMenu(app->CreateMenu(saved.Language));
    app->offerBrowserTransport(feed);
    gtk::TrayActions actions;
    actions.showWindow = [&shell] { shell.showWindow(); };
    actions.showHelp = [&app] { app->ShowHelp(); };
    actions.showSettings = [&app] { app->ShowSettings(); };
    actions.quit = [&app] { app->Quit(); };
    actions.runTask = [&bindings](std::function<void()> task) { bindings->post(std::move(task)); };
    tray = std::make_unique<gtk::TrayIcon>(std::move(actions));
  }

  // SIGINT and SIGTERM (a session ending, a service manager) end the window as a quit would.
  // Whichever thread the system hands them to, they land in the stop pipe; this thread waits on it.
  std::function<void()> onStopSignal = [&app, isMain, &closeForGood] {
    if (isMain) return app->Quit();
    closeForGood();
  };
  std::atomic<bool> ending{false};
  std::thread stopWaiter([&onStopSignal, &ending] {
    (void)waitForStopSignal();
    if (ending.load()) return;
    gtk::runOnGtkThread([&onStopSignal] { onStopSignal(); });
  });

  app->startup(shell);
  if (isMain) {
    if (saved.WindowX != 0 || saved.WindowY != 0)
      gtk_window_move(window->window(), static_cast<gint>(saved.WindowX), static_cast<gint>(saved.WindowY));
    if (saved.Maximized) gtk_window_maximize(window->window());
  }
  shownWindow = window.get();
  window->present();
  gtk_main();
  shownWindow = nullptr;

  ending.store(true);
  requestStop();
  stopWaiter.join();
  tray.reset();
  bindings.reset();
  window.reset();
  g_object_unref(content);
  g_object_unref(context);
  lock.reset();
  app.reset();
  return 0;
}

}  // namespace tavenly
