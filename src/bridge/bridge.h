#pragma once

#include <boost/json/object.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/ws_endpoint.h"
#include "common/log_sink.h"
#include "common/result.h"
#include "forwarder/forwarder_status.h"
#include "forwarder/remote_forwarder.h"
#include "logstore/event_log.h"
#include "logstore/log_store.h"
#include "printing/printer_backend.h"
#include "settings/app_settings.h"

namespace tavenly {

// What a Bridge is built from; every member has a working default for the real program.
struct BridgeOptions {
  DataDirResolver dataDir;                  // default: dataDirPath() of the process
  Clock clock;                              // default: the system clock
  FallbackWriter logFallback;               // default: standard error
  std::shared_ptr<PrinterBackend> printer;  // default: the platform's back end
};

// The one service object of a process. It is a facade: the event log, the log store, the
// client count and the printer back end are components of their own; the bridge keeps the
// callbacks through which they report to the application controller.
class Bridge {
 public:
  using CountCallback = std::function<void(int64_t count)>;
  using VoidCallback = std::function<void()>;
  using TextCallback = std::function<void(const std::string&)>;
  using StatusProvider = std::function<RemoteForwarderStatus()>;

  // Returns a new bridge with port "1122", no key, no clients and no callbacks, after making
  // sure the log directory and today's log file exist (failures there are ignored).
  static std::unique_ptr<Bridge> NewBridge(BridgeOptions options = {});

  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Setters store their callback and nothing else; call them before the services start.
  void SetLogger(LogSink callback);
  void SetCountCallback(CountCallback callback) { onCountChange = std::move(callback); }
  void SetRestartCallback(VoidCallback callback) { onRestart = std::move(callback); }
  void SetReloadCallback(VoidCallback callback) { onReload = std::move(callback); }
  void SetClientConnectCallback(TextCallback callback) { onClientConnect = std::move(callback); }
  void SetForwarderStatusProvider(StatusProvider provider) { forwarderStatusProvider = std::move(provider); }
  void SetForwarderConnectHandler(VoidCallback handler) { forwarderConnect = std::move(handler); }
  void SetForwarderDisconnectHandler(VoidCallback handler) { forwarderDisconnect = std::move(handler); }

  // Logs one event: "[HH:MM:SS] message" to the day's file, then the message to the logger
  // callback. Never fails; safe from any thread.
  void Log(const std::string& message) { eventLog_.Log(message); }

  // Returns a sink that logs through this bridge, for components that must not see the bridge.
  LogSink logSink() {
    return [this](const std::string& message) { Log(message); };
  }

  // Adds `delta` to the connected-client count and tells the count callback the new value,
  // outside the lock.
  void updateClientCount(int64_t delta);

  // Returns the number of connected clients now.
  int64_t clientCount() const;

  // Returns the back end's printer list unchanged, errors included.
  Result<std::vector<PrinterInfo>> GetPrinters() { return printer_->getPrintersPlatform(); }

  // Returns the back end's capabilities of `printer` unchanged, errors included.
  Result<boost::json::object> GetPrinterCapabilities(const std::string& printer) {
    return printer_->getPrinterCapabilitiesPlatform(printer);
  }

  // Starts the WebSocket print endpoint on `port` ("0": the system chooses) with `key` (empty:
  // only clients on this machine). Fails with "server already running" or the bind error.
  Status StartServer(const std::string& port, const std::string& key);

  // Stops the endpoint, closing every client; stopping a stopped endpoint succeeds.
  Status StopServer() { return endpoint_->StopServer(); }

  // Returns the port the endpoint listens on, 0 when it is stopped.
  uint16_t endpointPort() const { return endpoint_->listeningPort(); }

  // Answers one print job message of the endpoint: decodes it, prints it, returns the result.
  JobAnswer handlePrintJobMessage(boost::json::value message);

  // Returns the printer back end, for the print request processing.
  PrinterBackend& printer() { return *printer_; }

  // Returns the daily log store, for the control service's reads and clears.
  LogStore& logStore() { return logStore_; }

  // The endpoint's port ("1122" at creation) and key (empty: no authentication).
  std::string port() const;
  std::string key() const;
  void setEndpointAddress(std::string port, std::string key);

  // ---- Cloud print forwarder: a component of its own (forwarder/RemoteForwarder); these
  // forward to it under the names the controller and the control service use.

  // Starts, restarts or stops the forwarder to match the remote fields of `settings`.
  void StartRemoteForwarderWithSettings(const AppSettings& settings, bool force);
  // The same with force false.
  void ConfigureRemoteForwarder(const AppSettings& settings) { StartRemoteForwarderWithSettings(settings, false); }
  // Stops the forwarder; returns once its run thread has ended.
  void StopRemoteForwarder() { forwarder_->StopRemoteForwarder(); }
  // Returns a copy of the forwarder's status (autoReconnect stays false here).
  RemoteForwarderStatus GetRemoteForwarderStatus() const { return forwarder_->GetRemoteForwarderStatus(); }
  void setRemoteConnected(bool connected) { forwarder_->setRemoteConnected(connected); }
  void setRemoteError(const Status& error) { forwarder_->setRemoteError(error); }
  // ---- end of the forwarder block

  // Callbacks for the services; each may be empty, in which case it is skipped.
  VoidCallback onRestart;
  VoidCallback onReload;
  TextCallback onClientConnect;
  StatusProvider forwarderStatusProvider;
  VoidCallback forwarderConnect;
  VoidCallback forwarderDisconnect;

 private:
  explicit Bridge(BridgeOptions options);

  mutable std::mutex mu;  // guards port_ and key_; taken before countMu
  std::string port_ = "1122";
  std::string key_;

  mutable std::mutex countMu;  // guards clientCount_
  int64_t clientCount_ = 0;
  CountCallback onCountChange;

  LogStore logStore_;
  EventLog eventLog_;
  std::shared_ptr<PrinterBackend> printer_;
  std::unique_ptr<RemoteForwarder> forwarder_;  // stops before the printer and the log it uses go
  // Last, so it stops (and its sessions end) while everything it calls is still alive.
  std::unique_ptr<WsEndpoint> endpoint_;
};

}  // namespace tavenly
