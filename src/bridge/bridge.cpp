/*
 * Builds the parts of the print bridge, joins them by lambdas that call back into the bridge, and
 * takes them down in a fixed order. Jobs from the endpoint, the forwarder and the test page go
 * through jobs_, which is given printer_ to print on and recentJobs_ as its record. News for the
 * controller leaves through postEvent. The site policy, client count, logger id and control
 * service have a mutex each, while the event callbacks are read without one.
 */
#include "bridge/bridge.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <chrono>
#include <utility>

#include "common/frontend_files.h"
#include "forwarder/task_printer.h"
#include "jobs/test_page.h"
#include "platform/data_dir.h"
#include "version.h"

namespace tavenly {
namespace {

// Fills the empty functions before the constructor moves them into the log parts; the defaults for
// the runtime and the printer are chosen in the constructor.
BridgeOptions withDefaults(BridgeOptions options) {
  if (!options.dataDir) options.dataDir = [] { return dataDirPath(); };
  if (!options.clock) options.clock = systemNow;
  if (!options.logFallback) options.logFallback = writeToStandardError;
  return options;
}

std::unique_ptr<Runtime> runtimeUnlessGiven(const BridgeOptions& options) {
  return options.runtime == nullptr ? std::make_unique<Runtime>() : nullptr;
}

}  // namespace

std::unique_ptr<Bridge> Bridge::NewBridge(BridgeOptions options) {
  std::unique_ptr<Bridge> bridge(new Bridge(withDefaults(std::move(options))));
  bridge->logStore_.ensureLogDir();
  return bridge;
}

// Members are set up in the header's order, so ownRuntime_ exists before runtime_ may point to it.
// The printer list's lambda reads printer_ when it runs, so it finds a back end made in the body.
Bridge::Bridge(BridgeOptions options)
    : ownRuntime_(runtimeUnlessGiven(options)),
      runtime_(options.runtime != nullptr ? options.runtime : ownRuntime_.get()),
      events_(options.events),
      logStore_(std::move(options.dataDir), std::move(options.clock)),
      eventLog_(logStore_, std::move(options.logFallback), options.events),
      printer_(std::move(options.printer)),
      printerList_([this] { return printer_->getPrintersPlatform(); }, runtime_->queryPool()) {
  // The back end logs through the bridge, so it can only be made once the bridge exists.
  if (!printer_) printer_ = makePlatformPrinterBackend(logSink());
  jobs_ = std::make_unique<PrintJobService>(
      *printer_, logSink(), JobScheduling{runtime_->executor(), &runtime_->jobPool(), {}}, &recentJobs_);
  // The event and job are captured by copy because the posted call may run after the listener's
  // references are gone.
  recentJobs_.setListener([this](const std::string& event, const boost::json::object& job) {
    if (onJobEvent) postEvent(events_, [this, event, job] { onJobEvent(event, job); });
  });
  EndpointServices services;
  services.getPrinters = [this](std::function<void(const Result<std::vector<PrinterInfo>>&)> done) {
    printerList_.get(std::move(done));
  };
  services.getPrinterCapabilities = [this](const std::string& printer) { return GetPrinterCapabilities(printer); };
  services.printJob = [this](boost::json::value message, std::stop_token stop, JobDone done, const std::string& peer) {
    jobs_->answerEndpointMessage(std::move(message), std::move(stop), std::move(done), peer);
  };
  services.log = logSink();
  services.updateClientCount = [this](int64_t delta) { updateClientCount(delta); };
  services.onClientConnect = [this](const std::string& peer) {
    if (onClientConnect) postEvent(events_, [this, peer] { onClientConnect(peer); });
  };
  services.siteAccess = [this] { return siteAccess(); };
  services.sitePrompts.opened = [this](const std::string& site) {
    if (onSitePrompt) postEvent(events_, [this, site] { onSitePrompt(site, std::string()); });
  };
  services.sitePrompts.closed = [this](const std::string& site, const std::string& outcome) {
    if (onSitePrompt) postEvent(events_, [this, site, outcome] { onSitePrompt(site, outcome); });
  };
  endpoint_ = std::make_unique<WsEndpoint>(*runtime_, std::move(services), options.endpoint);

  // The forwarder shares the runtime and prints through the same print-job service as the endpoint.
  ForwarderServices remote;
  remote.executor = runtime_->executor();
  remote.listPrinters = [this] { return GetPrinters(); };
  remote.printerCapabilities = [this](const std::string& printer) { return GetPrinterCapabilities(printer); };
  remote.printTask = makeTaskPrinter(*jobs_);
  remote.log = logSink();
  forwarder_ = std::make_unique<RemoteForwarder>(std::move(remote));
}

// Sources of calls into the bridge end before its members go: first waiting test prints, then the
// control service, the forwarder and the endpoint. StopServer does not wait for the endpoint's
// sessions, so waitUntilIdle has to follow it.
Bridge::~Bridge() {
  testPrintStop_.request_stop();
  (void)StopLogServer();
  // The forwarder prints through the service the endpoint's parts use; it ends first.
  forwarder_->StopRemoteForwarder();
  // The endpoint's sessions and jobs use everything else, and their last callbacks may still
  // ask the endpoint something: it stays whole until they are gone.
  (void)endpoint_->StopServer();
  endpoint_->waitUntilIdle();
}

JobAnswer Bridge::PrintTestPage(const std::string& printer) {
  TestPageText text;
  text.version = kVersion;
  text.time = fmt::format("{:%Y-%m-%d %H:%M:%S} UTC",
                          std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
  text.printer = printer;
  // This default stays when the capabilities fail or their paper name is missing, empty or no
  // string.
  text.paper = "A4";
  // Without capabilities the page is still worth printing: the job itself then says what is wrong.
  if (Result<boost::json::object> caps = GetPrinterCapabilities(printer)) {
    if (const boost::json::value* paper = caps->if_contains("defaultPaperSize");
        paper != nullptr && paper->is_string() && !paper->get_string().empty()) {
      text.paper = std::string(paper->get_string());
    }
  }
  Log(fmt::format("Printing a test page on {}", printer));
  return jobs_->print(testPageRequest(text), testPrintStop_.get_token(), std::string(kTestPageSource));
}

// Copies field by field, so a new remote setting reaches the forwarder only once it is added here
// too.
void Bridge::StartRemoteForwarderWithSettings(const AppSettings& settings, bool force) {
  RemoteSettings remote;
  remote.autoConnect = settings.RemoteAutoConnect;
  remote.server = settings.RemoteServer;
  remote.authURL = settings.RemoteAuthURL;
  remote.wsURL = settings.RemoteWsURL;
  remote.user = settings.RemoteUser;
  remote.password = settings.RemotePassword;
  remote.clientID = settings.RemoteClientID;
  remote.secretKey = settings.RemoteSecretKey;
  remote.clientName = settings.RemoteClientName;
  forwarder_->StartRemoteForwarderWithSettings(remote, force);
}

Status Bridge::StartServer(const std::string& port, const std::string& key) {
  return endpoint_->StartServer(port, key);
}

// Builds the new policy before taking the lock, then swaps the pointer. The old object is never
// altered, so a reader that already holds it goes on with a consistent policy.
void Bridge::SetSiteAccess(SiteAccess policy) {
  auto shared = std::make_shared<const SiteAccess>(std::move(policy));
  std::lock_guard lock(policyMu);
  siteAccess_ = std::move(shared);
}

std::shared_ptr<const SiteAccess> Bridge::siteAccess() const {
  std::lock_guard lock(policyMu);
  return siteAccess_;
}

// Swaps one feed subscription for another under a single lock, so two callers cannot both leave
// theirs behind. An id of 0 stands for no subscription; an empty callback only removes the current
// one.
void Bridge::SetLogger(LogSink callback) {
  std::lock_guard lock(loggerMu);
  if (loggerId_ != 0) logFeed().unsubscribe(loggerId_);
  loggerId_ = callback ? logFeed().subscribe(std::move(callback)) : 0;
}

void Bridge::updateClientCount(int64_t delta) {
  int64_t now = 0;
  {
    std::lock_guard lock(countMu);
    clientCount_ += delta;
    // The copy carries the count this change produced: from 2, a delta of 1 posts 3 even if
    // another client leaves before the callback runs.
    now = clientCount_;
  }
  if (onCountChange) postEvent(events_, [this, now] { onCountChange(now); });
}

void Bridge::SetBindingCaller(BindingCaller call) {
  std::lock_guard lock(controlMu);
  bindingCall_ = std::move(call);
}

void Bridge::SetEventSubscriber(EventSubscriber subscribe) {
  std::lock_guard lock(controlMu);
  browserEvents_ = std::move(subscribe);
}

Status Bridge::StartLogServer(const std::string& token) {
  std::lock_guard lock(controlMu);
  if (control_ && control_->running()) return fail("control service already running");
  ControlServiceHooks hooks;
  hooks.ensureLogDir = [this] { logStore_.ensureLogDir(); };
  hooks.readLogLines = [this] { return logStore_.readLogLines().lines; };
  hooks.clearLog = [this] { logStore_.clearLogFile(); };
  hooks.log = logSink();
  // Copied at start: a caller or subscriber set later reaches only the next control service.
  hooks.callBinding = bindingCall_;
  hooks.subscribeEvents = browserEvents_;
  hooks.uiFile = [](std::string_view path) { return frontendFile(path); };
  auto service = std::make_unique<ControlService>(*runtime_, std::move(hooks), token);
  // On failure the local service is dropped and control_ keeps what it had, so a later call can
  // try again.
  if (Status started = service->start(); !started) return started;
  control_ = std::move(service);
  return {};
}

Status Bridge::StopLogServer() {
  // Ownership is taken under the lock so that just one of several callers stops the service; the
  // others find control_ empty and succeed at once.
  std::unique_ptr<ControlService> service;
  {
    std::lock_guard lock(controlMu);
    if (!control_ || !control_->running()) return {};
    service = std::move(control_);
    // The port stays known after a stop, as the windows started with it still hold it.
    lastLogPort_ = service->port();
  }
  // Outside the lock: the graceful stop waits up to 2 s for requests that may call back in.
  return service->stop();
}

int64_t Bridge::logPort() const {
  std::lock_guard lock(controlMu);
  // StopLogServer empties control_, and from then on the remembered port answers; it is 0 until
  // the first stop.
  return control_ ? control_->port() : lastLogPort_;
}

bool Bridge::controlServiceRunning() const {
  std::lock_guard lock(controlMu);
  return control_ && control_->running();
}

}  // namespace tavenly
