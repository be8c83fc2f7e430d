#pragma once

#include <boost/json/object.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "common/event_poster.h"
#include "common/log_sink.h"
#include "common/result.h"
#include "control/control_service.h"
#include "endpoint/ws_endpoint.h"
#include "forwarder/forwarder_status.h"
#include "forwarder/remote_forwarder.h"
#include "jobs/print_job_service.h"
#include "jobs/recent_jobs.h"
#include "jobs/shared_printer_list.h"
#include "logstore/event_log.h"
#include "logstore/log_store.h"
#include "net/runtime.h"
#include "printing/printer_backend.h"
#include "settings/app_settings.h"

namespace tavenly {

// What a Bridge is built from; every member has a working default for the real program.
struct BridgeOptions {
  Runtime* runtime = nullptr;               // default: a runtime of the bridge's own
  DataDirResolver dataDir;                  // default: dataDirPath() of the process
  Clock clock;                              // default: the system clock
  FallbackWriter logFallback;               // default: standard error
  std::shared_ptr<PrinterBackend> printer;  // default: the platform's back end
  EventPoster events;                       // delivers log lines and counts; default: at once
  EndpointOptions endpoint;                 // the endpoint's limits
};

// The one service object of a process. It is a facade: the event log and its feed, the log
// store, the printer back end, the print-job service and the endpoint are components of their
// own, each handed only what it needs; the bridge keeps the callbacks through which they report
// to the application controller, delivered through the injected event poster.
class Bridge {
 public:
  using CountCallback = std::function<void(int64_t count)>;
  using VoidCallback = std::function<void()>;
  using TextCallback = std::function<void(const std::string&)>;

  // Returns a new bridge with no clients and no callbacks, after making
  // sure the log directory and today's log file exist (failures there are ignored).
  static std::unique_ptr<Bridge> NewBridge(BridgeOptions options = {});

  // Stops the endpoint and waits for its sessions and jobs to wind up (within moments). Must
  // not run on a runtime thread.
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Setters store their callback and nothing else; call them before the services start.
  void SetLogger(LogSink callback);
  void SetCountCallback(CountCallback callback) { onCountChange = std::move(callback); }
  void SetClientConnectCallback(TextCallback callback) { onClientConnect = std::move(callback); }
  // Receives "job_started" / "job_finished" and the job (see recentJobToJson).
  using JobCallback = std::function<void(const std::string& event, const boost::json::object& job)>;
  void SetJobCallback(JobCallback callback) { onJobEvent = std::move(callback); }
  // `outcome` is empty when a question about `site` opens, else how it closed ("allow",
  // "once", "deny", "timeout", "stop").
  using SitePromptCallback = std::function<void(const std::string& site, const std::string& outcome)>;
  void SetSitePromptCallback(SitePromptCallback callback) { onSitePrompt = std::move(callback); }

  // Logs one event: "[HH:MM:SS] message" to the day's file (the message made one line), then
  // the message to the feed and the logger callback. Never fails; safe from any thread.
  void Log(const std::string& message) { eventLog_.Log(message); }

  // Returns a sink that logs through this bridge, for components that must not see the bridge.
  LogSink logSink() {
    return [this](const std::string& message) { Log(message); };
  }

  // Returns the live feed of logged messages (a bounded tail and its subscribers).
  LogFeed& logFeed() { return eventLog_.feed(); }

  // Adds `delta` to the connected-client count and tells the count callback the new value,
  // outside the lock, through the event poster.
  void updateClientCount(int64_t delta);

  // Returns the number of connected endpoint clients now.
  int64_t clientCount() const {
    std::lock_guard lock(countMu);
    return clientCount_;
  }

  // Returns the back end's printer list unchanged, errors included; asks that arrive together
  // share one query. Blocks the calling thread.
  Result<std::vector<PrinterInfo>> GetPrinters() { return printerList_.getNow(); }

  // Returns the back end's capabilities of `printer` unchanged, errors included.
  Result<boost::json::object> GetPrinterCapabilities(const std::string& printer) {
    return printer_->getPrinterCapabilitiesPlatform(printer);
  }

  // Starts the WebSocket print endpoint on `port` ("0": the system chooses) with `key` (empty:
  // only clients on this machine). Binds before it returns; fails with "server already
  // running" or the bind error. Safe from any thread.
  Status StartServer(const std::string& port, const std::string& key);

  // Stops the endpoint, closing every client and ending the following of their jobs (which
  // stay with the print system); returns at once. Stopping a stopped endpoint succeeds.
  // Safe from any thread, callbacks included.
  Status StopServer() { return endpoint_->StopServer(); }

  // Makes `policy` the one the endpoint's next handshakes are judged by. Safe from any thread.
  void SetSiteAccess(SiteAccess policy);

  // Returns the site policy in force.
  std::shared_ptr<const SiteAccess> siteAccess() const;

  // Closes the open question about `site` (see WsEndpoint::answerSitePrompt); fails with
  // "no question about SITE is open".
  Status AnswerSitePrompt(const std::string& site, SiteAnswer answer) {
    return endpoint_->answerSitePrompt(site, answer);
  }

  // Returns the sites asked about now, oldest first.
  std::vector<std::string> OpenSitePrompts() const { return endpoint_->openSitePrompts(); }

  // Returns the port the endpoint listens on (the system's choice for "0"), 0 when stopped:
  // what the ready line and the main view show.
  uint16_t endpointPort() const { return endpoint_->listeningPort(); }

  // ---- The operator's view of jobs and printers.

  // Returns the jobs of this run, newest first (at most the record's 200).
  std::vector<RecentJob> GetRecentJobs() const { return recentJobs_.newestFirst(); }

  // Returns the state of every printer from the back end, errors included. Blocks the calling thread.
  Result<std::vector<PrinterState>> GetPrinterStates() { return printer_->getPrinterStates(); }

  // Prints the program's test page on `printer`, laid out for the printer's default paper (A4
  // when it tells none), through the print-job service (it enters the record as "test page"),
  // and returns the job's answer. Blocks the calling thread (not a runtime thread) until the job
  // ends or the bridge goes, which ends the wait at once.
  JobAnswer PrintTestPage(const std::string& printer);

  // ---- Cloud print forwarder: a component of its own (forwarder/RemoteForwarder); these
  // forward to it under the names the controller and the control service use.

  // Starts, restarts or stops the forwarder to match the remote fields of `settings`.
  void StartRemoteForwarderWithSettings(const AppSettings& settings, bool force);
  // Stops the forwarder; returns once its run thread has ended.
  void StopRemoteForwarder() { forwarder_->StopRemoteForwarder(); }
  // Returns a copy of the forwarder's status (autoReconnect stays false here).
  RemoteForwarderStatus GetRemoteForwarderStatus() const { return forwarder_->GetRemoteForwarderStatus(); }
  // ---- end of the forwarder block

  // Returns today's log lines, newest first (see LogStore::readLogLines), and clears them.
  LogLines readLogLines() { return logStore_.readLogLines(); }
  void clearLogFile() { logStore_.clearLogFile(); }

  // ---- Local control service (control/ControlService) under the names the controller uses.

  // The controller's table of operations, which the control service's routes run (its reload
  // and forwarder routes and the browser transport), and the shell events a browser may follow;
  // set before StartLogServer. Either may be empty: operations then answer "unknown operation"
  // (the reload and forwarder routes do nothing, the status is all-zero), streams stay silent.
  using BindingCaller = std::function<std::optional<Result<boost::json::value>>(const std::string& operation,
                                                                                const boost::json::array& args)>;
  using EventSubscriber = std::function<std::function<void()>(ShellEventSink sink)>;
  void SetBindingCaller(BindingCaller call);
  void SetEventSubscriber(EventSubscriber subscribe);

  // Starts the control service on a loopback port of the system's choice, every request guarded
  // by `token`. Fails with the listener's error or "control service already running".
  Status StartLogServer(const std::string& token);

  // Stops the control service: within 2 s gracefully, else forced, returning "context deadline
  // exceeded". Stopping a stopped service succeeds.
  Status StopLogServer();

  // Returns the port of the control service (kept after a stop), 0 before it first listened.
  int64_t logPort() const;

  // Returns whether the control service is serving.
  bool controlServiceRunning() const;

  // Returns the folder of the daily log files, or why it cannot be resolved.
  Result<std::filesystem::path> logDirPath() const { return logStore_.logDirPath(); }

 private:
  explicit Bridge(BridgeOptions options);

  std::unique_ptr<Runtime> ownRuntime_;  // only when none was given; outlives the parts below
  Runtime* runtime_;
  EventPoster events_;

  mutable std::mutex countMu;  // guards clientCount_
  int64_t clientCount_ = 0;

  CountCallback onCountChange;
  TextCallback onClientConnect;
  JobCallback onJobEvent;
  SitePromptCallback onSitePrompt;

  mutable std::mutex policyMu;  // guards siteAccess_
  std::shared_ptr<const SiteAccess> siteAccess_ = std::make_shared<const SiteAccess>();

  std::mutex loggerMu;  // guards loggerId_
  uint64_t loggerId_ = 0;

  LogStore logStore_;
  EventLog eventLog_;
  std::shared_ptr<PrinterBackend> printer_;
  RecentJobs recentJobs_;           // before the service that writes to it
  std::stop_source testPrintStop_;  // ends the wait of test prints when the bridge goes
  std::unique_ptr<PrintJobService> jobs_;
  SharedPrinterList printerList_;
  std::unique_ptr<RemoteForwarder> forwarder_;  // stops before the printer and the log it uses go
  // Last, so it stops (and its sessions end) while everything it calls is still alive.
  std::unique_ptr<WsEndpoint> endpoint_;

  mutable std::mutex controlMu;  // guards the control service and the transport below
  BindingCaller bindingCall_;
  EventSubscriber browserEvents_;
  std::unique_ptr<ControlService> control_;
  uint16_t lastLogPort_ = 0;
};

}  // namespace tavenly
