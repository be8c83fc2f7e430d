#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "common/log_sink.h"
#include "common/result.h"
#include "common/wait_group.h"
#include "endpoint/refusal_log.h"
#include "endpoint/site_policy.h"
#include "endpoint/site_prompts.h"
#include "jobs/print_job_service.h"
#include "net/http_session.h"
#include "net/runtime.h"
#include "net/ws_connection.h"
#include "printing/printer_backend.h"

namespace tavenly {

struct EndpointRun;

// What the endpoint needs from the rest of the program; every member must be set (but
// onClientConnect) and safe to call from several threads at once.
struct EndpointServices {
  // Asks for the printer list; the callback receives it once, on any thread. Must not block.
  std::function<void(std::function<void(const Result<std::vector<PrinterInfo>>&)>)> getPrinters;
  // Blocking; runs on the runtime's query pool.
  std::function<Result<boost::json::object>(const std::string& printer)> getPrinterCapabilities;
  // Answers one message that is no printer query (a print job) through `done`, once. Returns
  // at once; the answer must come soon after `stop` is requested. Takes the message over so a
  // large document is held once. `peer` is the client's address, for the record of jobs.
  std::function<void(boost::json::value message, std::stop_token stop, JobDone done, const std::string& peer)> printJob;
  LogSink log;
  std::function<void(int64_t delta)> updateClientCount;
  std::function<void(const std::string& peer)> onClientConnect;  // may be empty
  // Returns the site policy in force, asked at every handshake that names its site (an Origin
  // header). Empty: every site may connect.
  std::function<std::shared_ptr<const SiteAccess>()> siteAccess;
  SitePromptEvents sitePrompts;  // a question about a site opened or closed; may be empty
};

// Limits of the endpoint; the defaults are the program's.
struct EndpointOptions {
  HttpLimits http;
  WsLimits ws;
  size_t maxPendingRequests = 512;                        // connections still in their request phase
  size_t receiveBudgetBytes = size_t{512} * 1024 * 1024;  // all large messages being received at once
  SitePromptLimits prompts;
  size_t refusalLogSites = 256;  // sites whose refusals are logged once a minute each
};

// The WebSocket print endpoint: "/ws" on a TCP port of every interface, served on the shared
// runtime. Clients present the key in the query; with no key set only clients on this
// machine are admitted. Each client is greeted with the printer list and its messages are
// answered strictly in order, while printer queries and printing run on the runtime's pools
// (queries and jobs apart) so no client holds back another's greeting.
class WsEndpoint {
 public:
  static constexpr size_t kMaxMessageBytes = size_t{256} * 1024 * 1024;

  // `runtime` must outlive the endpoint.
  WsEndpoint(Runtime& runtime, EndpointServices services, EndpointOptions options = {});
  // Stops the endpoint and waits until no session or task of it is left (they end within
  // moments of the stop). Must not run on a runtime thread.
  ~WsEndpoint();
  WsEndpoint(const WsEndpoint&) = delete;
  WsEndpoint& operator=(const WsEndpoint&) = delete;

  // Binds the port ("0" lets the system choose) and starts serving. Fails with
  // "server already running", "invalid port: P", or the bind error (also logged as
  // "Server error: %v"), in which case the endpoint stays stopped. Safe from any thread.
  Status StartServer(const std::string& port, const std::string& key);

  // Closes the listener (the port is free on return) and every connection, and tells the
  // print jobs of its clients to stop following their jobs (which stay with the print system).
  // Returns at once, never waiting on a client or a printer. Stopping a stopped endpoint
  // succeeds. Safe from any thread, callbacks and runtime threads included.
  Status StopServer();

  // Waits until no session or task of any run is left (they end within moments of a stop).
  // Must not run on a runtime thread.
  void waitUntilIdle() const { work_.wait(); }

  // Closes the open question about `site` (as normalised: "https://shop.example"): admits or
  // refuses the connections waiting on it. Remembering the answer is the caller's: set a new
  // policy first, so that the site's next connection finds it. Fails with "no question about
  // SITE is open" (also when stopped). Safe from any thread.
  Status answerSitePrompt(const std::string& site, SiteAnswer answer);

  // Returns the sites asked about now, oldest question first; none when stopped.
  std::vector<std::string> openSitePrompts() const;

  // Returns how many connections wait on those questions.
  size_t waitingForAnswer() const;

  // Returns whether the endpoint is serving.
  bool running() const;

  // Returns the port the endpoint listens on (the system's choice for "0"); 0 when stopped.
  uint16_t listeningPort() const;

 private:
  Runtime& runtime_;
  std::shared_ptr<const EndpointServices> services_;
  EndpointOptions options_;
  WaitGroup work_;  // every session and task of every run
  std::shared_ptr<RefusalLog> refusals_;
  mutable std::mutex mu;  // guards run_; never held while calling out
  std::shared_ptr<EndpointRun> run_;
};

}  // namespace tavenly
