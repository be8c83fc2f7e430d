#include "bridge/bridge.h"

#include <fmt/format.h>

#include <utility>

#include "common/log_text.h"
#include "forwarder/task_printer.h"
#include "jobs/print_processor.h"
#include "jobs/print_request.h"
#include "logstore/data_dir.h"

namespace tavenly {
namespace {

BridgeOptions withDefaults(BridgeOptions options) {
  if (!options.dataDir) options.dataDir = [] { return dataDirPath(); };
  if (!options.clock) options.clock = systemNow;
  if (!options.logFallback) options.logFallback = writeToStandardError;
  return options;
}

}  // namespace

std::unique_ptr<Bridge> Bridge::NewBridge(BridgeOptions options) {
  std::unique_ptr<Bridge> bridge(new Bridge(withDefaults(std::move(options))));
  bridge->logStore_.ensureLogDir();
  return bridge;
}

Bridge::Bridge(BridgeOptions options)
    : logStore_(std::move(options.dataDir), std::move(options.clock)),
      eventLog_(logStore_, std::move(options.logFallback)),
      printer_(std::move(options.printer)) {
  // The back end logs through the bridge, so it can only be made once the bridge exists.
  if (!printer_) printer_ = makePlatformPrinterBackend(logSink());
  EndpointServices services;
  services.getPrinters = [this] { return GetPrinters(); };
  services.getPrinterCapabilities = [this](const std::string& printer) { return GetPrinterCapabilities(printer); };
  services.printJob = [this](boost::json::value message) { return handlePrintJobMessage(std::move(message)); };
  services.log = logSink();
  services.updateClientCount = [this](int64_t delta) { updateClientCount(delta); };
  services.onClientConnect = [this](const std::string& peer) {
    if (onClientConnect) onClientConnect(peer);
  };
  endpoint_ = std::make_unique<WsEndpoint>(std::move(services));

  // The forwarder runs on an I/O thread of its own until it is handed the shared runtime.
  ForwarderServices remote;
  remote.listPrinters = [this] { return GetPrinters(); };
  remote.printerCapabilities = [this](const std::string& printer) { return GetPrinterCapabilities(printer); };
  remote.printTask = makeTaskPrinter(*printer_, logSink());
  remote.log = logSink();
  forwarder_ = std::make_unique<RemoteForwarder>(std::move(remote));
}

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
  Status started = endpoint_->StartServer(port, key);
  if (started) setEndpointAddress(port, key);
  return started;
}

JobAnswer Bridge::handlePrintJobMessage(boost::json::value message) {
  auto request = decodePrintRequest(message, NumberMode::WholeValue);
  message = nullptr;  // the request holds its own copy of the document
  if (!request) {
    Log(fmt::format("Invalid print request: {}", escapeForLog(request.error())));
    return {false, "Invalid request format"};
  }
  const PrintOutcome outcome = PrintRequestProcessor(*printer_, logSink()).processPrintRequest(*request);
  return {outcome.error.ok(), outcome.message};
}

void Bridge::SetLogger(LogSink callback) { eventLog_.setCallback(std::move(callback)); }

void Bridge::updateClientCount(int64_t delta) {
  int64_t now = 0;
  {
    std::lock_guard lock(countMu);
    clientCount_ += delta;
    now = clientCount_;
  }
  if (onCountChange) onCountChange(now);
}

int64_t Bridge::clientCount() const {
  std::lock_guard lock(countMu);
  return clientCount_;
}

std::string Bridge::port() const {
  std::lock_guard lock(mu);
  return port_;
}

std::string Bridge::key() const {
  std::lock_guard lock(mu);
  return key_;
}

void Bridge::setEndpointAddress(std::string port, std::string key) {
  std::lock_guard lock(mu);
  port_ = std::move(port);
  key_ = std::move(key);
}

}  // namespace tavenly
