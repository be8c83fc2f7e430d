#include "app/app.h"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "app/app_menu.h"
#include "app/settings_json.h"
#include "app/usage_guide.h"
#include "common/text.h"
#include "settings/locales.h"
#include "version.h"

namespace tavenly {
namespace json = boost::json;
namespace {

std::string randomToken() {
  std::array<unsigned char, 16> bytes{};
  // Without random bytes the service would be guarded by a guessable token; a clock-based
  // fallback would only hide that, so an empty token (which admits nobody) is returned.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return {};
  std::string token;
  for (const unsigned char byte : bytes) token += fmt::format("{:02x}", byte);
  return token;
}

AppOptions withDefaults(AppOptions options) {
  if (!options.executablePath) options.executablePath = currentExecutablePath;
  if (!options.startWindow) {
    options.startWindow = [](const std::string& program, const std::vector<std::string>& args,
                             const ProcessOptions& processOptions) {
      return startProcess(program, args, processOptions);
    };
  }
  if (!options.env) options.env = processEnv;
  if (!options.exitProcess) options.exitProcess = [] { std::exit(0); };
  if (!options.newToken) options.newToken = randomToken;
  return options;
}

json::array printersToJson(const std::vector<PrinterInfo>& printers) {
  json::array list;
  for (const auto& printer : printers)
    list.push_back(json::object{{"name", printer.name}, {"isDefault", printer.isDefault}});
  return list;
}

}  // namespace

std::unique_ptr<App> App::NewApp(const std::string& mode, int64_t logPort, AppOptions options) {
  return std::unique_ptr<App>(new App(mode, logPort, withDefaults(std::move(options))));
}

App::App(std::string mode, int64_t logPort, AppOptions options)
    : options_(std::move(options)), AppMode(std::move(mode)), LogPort(logPort) {
  bridge = Bridge::NewBridge(options_.bridge);
  SettingsOptions settingsOptions = options_.settings;
  if (!settingsOptions.log) settingsOptions.log = bridge->logSink();
  settings = SettingsManager::NewSettingsManager(std::move(settingsOptions));
  controlToken_ = AppMode == "main" ? options_.newToken() : options_.env(kControlTokenVariable).value_or("");
  applySiteAccess();
  registerBindings();
  // The control service's routes run this table's operations (reload, the forwarder's status,
  // connect and disconnect) as the browser transport does.
  bridge->SetBindingCaller(
      [this](const std::string& operation, const json::array& args) -> std::optional<Result<json::value>> {
        const BindingHandler* handler = bindings_.find(operation);
        if (handler == nullptr) return std::nullopt;
        return (*handler)(args);
      });
}

App::~App() {
  std::lock_guard lock(logsMu);
  endWindows();
}

void App::emit(const std::string& name, const json::value& payload) {
  if (Shell* shell = ctx.load()) shell->emitEvent(name, payload);
}

void App::offerBrowserTransport(ShellEventFeed& feed) {
  bridge->SetEventSubscriber([&feed](ShellEventSink sink) { return feed.subscribe(std::move(sink)); });
}

void App::startup(Shell& shell) {
  ctx.store(&shell);
  installCallbacks();
  if (AppMode != "main") return;
  startMainServices();
}

void App::installCallbacks() {
  bridge->SetLogger([this](const std::string& message) { emit("log", json::value(message)); });
  // Counts change on several threads and their reports may cross: each report sends the count
  // as it is when sent, one at a time, so the last one sent is never older than the last change.
  bridge->SetCountCallback([this](int64_t) {
    std::lock_guard lock(countEmitMu_);
    emit("client_count", json::value(bridge->clientCount()));
  });
  bridge->SetClientConnectCallback([this](const std::string& peer) { emit("client_connected", json::value(peer)); });
  bridge->SetJobCallback([this](const std::string& event, const json::object& job) { emit(event, job); });
  // A question nobody sees is a refusal after a minute: the window comes forward to ask it.
  bridge->SetSitePromptCallback([this](const std::string& site, const std::string& outcome) {
    json::object payload{{"site", site}, {"open", outcome.empty()}};
    if (!outcome.empty()) payload["outcome"] = outcome;
    emit("site_prompt", payload);
    if (Shell* shell = ctx.load(); shell != nullptr && outcome.empty()) shell->showWindow();
  });
}

void App::setDefaultSiteMode(SiteMode mode) {
  defaultSiteMode_.store(mode);
  applySiteAccess();
}

void App::applySiteAccess() {
  const AppSettings current = settings->Get();
  std::vector<std::string> problems;
  bridge->SetSiteAccess(siteAccessFrom(current.SitePolicy, current.AllowedSites, current.BlockedSites,
                                       defaultSiteMode_.load(), &problems));
  for (const std::string& problem : problems) bridge->Log(problem);
}

Status App::rememberSite(const std::string& site, bool allowed) {
  std::lock_guard lock(sitesMu_);
  // Another process (the settings window) may have saved since: the answer goes into the file as it is now.
  settings->Load();
  AppSettings record = settings->Get();
  auto& into = allowed ? record.AllowedSites : record.BlockedSites;
  auto& other = allowed ? record.BlockedSites : record.AllowedSites;
  std::erase(other, site);
  if (std::find(into.begin(), into.end(), site) == into.end()) into.push_back(site);
  Status saved = settings->Save(std::move(record));
  applySiteAccess();
  return saved;
}

Status App::AnswerSitePrompt(const std::string& site, const std::string& answerName) {
  const std::optional<SiteAnswer> answer = siteAnswerNamed(answerName);
  if (!answer) return fail("unknown answer: " + answerName);
  auto normal = normaliseOrigin(site);
  if (!normal) return fail(normal.error());
  // Remembered before the waiting connections hear of it, so the site's next connection
  // already finds the answer in the policy.
  Status remembered;
  if (*answer != SiteAnswer::allowOnce) remembered = rememberSite(*normal, *answer == SiteAnswer::allow);
  Status answered = bridge->AnswerSitePrompt(*normal, *answer);
  if (!remembered) return fail("cannot remember the answer: " + remembered.error());
  // A remembered answer stands even when the question has closed meanwhile (its time ran out).
  if (*answer != SiteAnswer::allowOnce) return {};
  return answered;
}

void App::startMainServices() {
  Status started = bridge->StartLogServer(controlToken_);
  if (!started) {
    std::printf("Failed to start log server: %s\n", started.error().c_str());
    std::fflush(stdout);
  } else {
    LogPort.store(bridge->logPort());
    bridge->Log(fmt::format("Log server started on port {}", LogPort.load()));
  }
  bridge->StartRemoteForwarderWithSettings(settings->Get(), false);
}

bool App::beforeClose() {
  if (!isQuitting.load()) return false;
  Cleanup();
  return true;
}

AppSettings App::GetSettings() {
  // A window process edits what the main process may have changed since this one started (the
  // main window saves port, key and auto-connect itself): it reads the file afresh.
  if (AppMode != "main") settings->Load();
  return settings->Get();
}

std::string App::GetUsageGuide() const { return usageGuideFor(settings->Get().Language); }

RemoteForwarderStatus App::GetRemoteForwarderStatus() {
  RemoteForwarderStatus status = bridge->GetRemoteForwarderStatus();
  status.autoReconnect = settings->Get().RemoteAutoConnect;
  return status;
}

void App::ConnectRemoteForwarder() { bridge->StartRemoteForwarderWithSettings(settings->Get(), true); }

void App::DisconnectRemoteForwarder() { bridge->StopRemoteForwarder(); }

void App::ShowSettings() {
  std::lock_guard lock(logsMu);
  spawnWindow("settings", settingsCmd);
}

void App::ShowLogs() {
  std::lock_guard lock(logsMu);
  spawnWindow("logs", logsCmd);
}

void App::ShowHelp() {
  std::lock_guard lock(logsMu);
  spawnWindow("help", helpCmd);
}

void App::spawnWindow(const std::string& mode, std::unique_ptr<ChildProcess>& record) {
  auto program = options_.executablePath();
  if (!program) {
    bridge->Log(fmt::format("Failed to get executable: {}", program.error()));
    return;
  }
  ProcessOptions processOptions;
  processOptions.extraEnvironment.emplace_back(kControlTokenVariable, controlToken_);
  auto started = options_.startWindow(program->string(), {mode, std::to_string(LogPort.load())}, processOptions);
  reapEndedWindows();
  if (record) replacedWindows_.push_back(std::move(record));
  // A start that failed is not reported; the record then names no process.
  record = started ? std::move(*started) : nullptr;
  if (record) watchWindow(*record);
}

void App::watchWindow(ChildProcess& child) {
  auto ended = std::make_shared<std::atomic<bool>>(false);
  windowWatches_.push_back({&child, ended, std::thread([&child, ended] {
                              (void)child.wait();
                              ended->store(true);
                            })});
}

void App::reapEndedWindows() {
  std::vector<ChildProcess*> gone;
  std::erase_if(windowWatches_, [&](WindowWatch& watch) {
    if (!watch.ended->load()) return false;
    watch.waiter.join();
    gone.push_back(watch.child);
    return true;
  });
  // A replaced window that has ended is only a record of an exit code now.
  std::erase_if(replacedWindows_, [&](const std::unique_ptr<ChildProcess>& child) {
    return std::find(gone.begin(), gone.end(), child.get()) != gone.end();
  });
}

void App::endWindows() {
  for (auto* record : {&settingsCmd, &logsCmd, &helpCmd}) {
    if (*record) (*record)->terminate();
  }
  for (auto& child : replacedWindows_) child->terminate();
  // Every waiter returns once its window is gone, which the kills above make quick.
  for (auto& watch : windowWatches_) watch.waiter.join();
  windowWatches_.clear();
}

AppMenu App::CreateMenu(const std::string& language) {
  MenuActions actions;
  actions.showLogs = [this] { ShowLogs(); };
  actions.quit = [this] { Quit(); };
  actions.showHelp = [this] { ShowHelp(); };
  actions.showSettings = [this] { ShowSettings(); };
  return buildApplicationMenu(language, actions);
}

void App::Reload() {
  settings->Load();
  const AppSettings current = settings->Get();
  (void)LoadLocales(current.Language);
  UpdateUI(current.Language);
  bridge->StartRemoteForwarderWithSettings(current, false);
  applySiteAccess();
  bridge->Log("Settings reloaded");
}

void App::UpdateUI(const std::string& language) {
  Shell* shell = ctx.load();
  if (shell == nullptr || AppMode != "main") return;
  shell->setApplicationMenu(CreateMenu(language));
  shell->emitEvent("reload_settings", nullptr);
}

void App::Quit() {
  isQuitting.store(true);
  Shell* shell = ctx.load();
  if (shell == nullptr) return options_.exitProcess();
  shell->quit();
}

void App::Restart() {
  if (Shell* shell = ctx.load()) shell->quit();
}

void App::Cleanup() {
  if (AppMode != "main") return;
  (void)bridge->StopServer();
  (void)bridge->StopLogServer();
  bridge->StopRemoteForwarder();
  // Read under the lock: an opener on another thread may be replacing a record right now.
  std::lock_guard lock(logsMu);
  endWindows();
}

void App::registerBindings() {
  // Names are fixed in this function; a name given twice is a slip that the log shows at once.
  const auto bind = [this](std::string name, BindingHandler handler) {
    if (Status added = bindings_.add(std::move(name), std::move(handler)); !added) bridge->Log(added.error());
  };
  auto none = [](auto action) {
    return [action](const json::array&) -> Result<json::value> {
      action();
      return json::value(nullptr);
    };
  };
  bind("GetAppMode", [this](const json::array&) -> Result<json::value> { return json::value(AppMode); });
  bind("GetLogPort", [this](const json::array&) -> Result<json::value> { return json::value(GetLogPort()); });
  bind("GetControlToken", [this](const json::array&) -> Result<json::value> { return json::value(controlToken_); });
  bind("GetSettings",
       [this](const json::array&) -> Result<json::value> { return json::value(settingsToJson(GetSettings())); });
  bind("GetSettingsFileProblem", [this](const json::array&) -> Result<json::value> {
    return settingsFileProblemToJson(settings->FileProblem());
  });
  bind("SaveSettings", [this](const json::array& args) -> Result<json::value> {
    auto object = objectArgument(args, 0);
    if (!object) return fail(object.error());
    auto value = settingsFromJson(*object);
    if (!value) return fail(value.error());
    return statusResult(SaveSettings(std::move(*value)));
  });
  bind("GetPrinters", [this](const json::array&) -> Result<json::value> {
    auto printers = GetPrinters();
    if (!printers) return fail(printers.error());
    return json::value(printersToJson(*printers));
  });
  bind("StartServer", [this](const json::array& args) -> Result<json::value> {
    auto port = textArgument(args, 0);
    if (!port) return fail(port.error());
    auto key = textArgument(args, 1);
    if (!key) return fail(key.error());
    return statusResult(StartServer(*port, *key));
  });
  bind("StopServer", [this](const json::array&) { return statusResult(StopServer()); });
  bind("GetUsageGuide", [this](const json::array&) -> Result<json::value> { return json::value(GetUsageGuide()); });
  bind("GetRemoteForwarderStatus", [this](const json::array&) -> Result<json::value> {
    return json::value(forwarderStatusToJson(GetRemoteForwarderStatus()));
  });
  bind("ConnectRemoteForwarder", none([this] { ConnectRemoteForwarder(); }));
  bind("DisconnectRemoteForwarder", none([this] { DisconnectRemoteForwarder(); }));
  bind("ShowSettings", none([this] { ShowSettings(); }));
  bind("ShowLogs", none([this] { ShowLogs(); }));
  bind("ShowHelp", none([this] { ShowHelp(); }));
  bind("Reload", none([this] { Reload(); }));
  bind("UpdateUI", [this](const json::array& args) -> Result<json::value> {
    auto language = textArgument(args, 0);
    if (!language) return fail(language.error());
    UpdateUI(*language);
    return json::value(nullptr);
  });
  bind("GetSitePrompts", [this](const json::array&) -> Result<json::value> {
    json::array sites;
    for (const std::string& site : GetSitePrompts()) sites.emplace_back(site);
    return json::value(std::move(sites));
  });
  bind("AnswerSitePrompt", [this](const json::array& args) -> Result<json::value> {
    auto site = textArgument(args, 0);
    if (!site) return fail(site.error());
    auto answer = textArgument(args, 1);
    if (!answer) return fail(answer.error());
    return statusResult(AnswerSitePrompt(*site, *answer));
  });
  bind("Quit", none([this] { Quit(); }));
  bind("Restart", none([this] { Restart(); }));
  registerOperatorBindings();
  // Called from a page, a clean-up in the main process would leave a process that serves
  // nothing: there it ends the program the way Quit does, clean-up included.
  bind("Cleanup", none([this] {
         if (AppMode == "main") return Quit();
         Cleanup();
       }));
}

// The operator's view: the jobs of this run, the printers' states and a test print.
void App::registerOperatorBindings() {
  const auto bind = [this](std::string name, BindingHandler handler) {
    if (Status added = bindings_.add(std::move(name), std::move(handler)); !added) bridge->Log(added.error());
  };
  bind("GetRecentJobs", [this](const json::array&) -> Result<json::value> {
    json::array jobs;
    for (const RecentJob& job : GetRecentJobs()) jobs.push_back(recentJobToJson(job));
    return json::value(std::move(jobs));
  });
  bind("GetPrinterStates", [this](const json::array&) -> Result<json::value> {
    auto states = GetPrinterStates();
    if (!states) return fail(states.error());
    json::array list;
    for (const PrinterState& state : *states) {
      list.push_back(json::object{{"name", state.name},
                                  {"state", state.state},
                                  {"reason", state.reason},
                                  {"acceptingJobs", state.acceptingJobs}});
    }
    return json::value(std::move(list));
  });
  // A page that opens (or reloads) while clients are connected starts from the real count
  // and then follows the events.
  bind("GetClientCount",
       [this](const json::array&) -> Result<json::value> { return json::value(bridge->clientCount()); });
  bind("GetAppVersion", [](const json::array&) -> Result<json::value> { return json::value(kVersion); });
  bind("PrintTestPage", [this](const json::array& args) -> Result<json::value> {
    auto printer = textArgument(args, 0);
    if (!printer) return fail(printer.error());
    if (isBlank(*printer)) return fail("printer name is empty");
    const JobAnswer answer = PrintTestPage(*printer);
    return json::value(json::object{{"success", answer.success}, {"message", answer.message}});
  });
}

}  // namespace tavenly
