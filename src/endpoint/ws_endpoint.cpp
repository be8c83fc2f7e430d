/*
 * Serves the WebSocket endpoint as a succession of runs, at most one of them current in run_.
 * StartServer fills an EndpointRun, starts its HTTP server and publishes the run only when that
 * succeeded; requests then reach routeEndpointRequest through a weak reference to the run.
 * StopServer takes the run out of run_ and shuts it down. The prompt methods copy run_ under mu
 * and call into the copy after unlocking, so a concurrent stop cannot destroy the run beneath
 * them. Services, refusal log and wait group are shared by successive runs.
 */
#include "endpoint/ws_endpoint.h"

#include <fmt/format.h>

#include <charconv>
#include <chrono>

#include "endpoint/endpoint_session.h"
#include "net/http_server.h"
#include "printing/duration_text.h"

namespace tavenly {
namespace {

// The whole text must be digits: "8080x" leaves ptr short of end, "-1" and " 80" do not parse, and
// "70000" parses but exceeds 65535. "0" passes and lets the system choose the port.
Result<uint16_t> parsePort(const std::string& text) {
  unsigned value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end || value > 65535) return fail("invalid port: " + text);
  return static_cast<uint16_t>(value);
}

std::string outcomeText(const std::string& outcome, std::chrono::milliseconds timeout) {
  if (outcome == "allow") return "allowed";
  if (outcome == "once") return "allowed once";
  if (outcome == "deny") return "denied";
  if (outcome == "timeout") return "no answer within " + durationText(timeout);
  return "the server stopped";
}

// The run's questions report through the services and leave their line in the log.
SitePromptEvents loggedPromptEvents(const std::shared_ptr<const EndpointServices>& services,
                                    std::chrono::milliseconds timeout) {
  SitePromptEvents events;
  // The callbacks own a share of the services, so they do not depend on the endpoint object being
  // alive.
  events.opened = [services](const std::string& site) {
    services->log(fmt::format("Asking whether {} may use the printers", site));
    if (services->sitePrompts.opened) services->sitePrompts.opened(site);
  };
  events.closed = [services, timeout](const std::string& site, const std::string& outcome) {
    services->log(fmt::format("Site {}: {}", site, outcomeText(outcome, timeout)));
    if (services->sitePrompts.closed) services->sitePrompts.closed(site, outcome);
  };
  return events;
}

}  // namespace

// refusals_ reads options_ and not the parameter, which has been moved from by then; this relies
// on options_ being declared before refusals_.
WsEndpoint::WsEndpoint(Runtime& runtime, EndpointServices services, EndpointOptions options)
    : runtime_(runtime),
      services_(std::make_shared<const EndpointServices>(std::move(services))),
      options_(std::move(options)),
      refusals_(std::make_shared<RefusalLog>(options_.refusalLogSites)) {
  // Options may lower the message limit but not raise it: 1 GiB becomes 256 MiB. StartServer
  // copies the clamped value into each run.
  options_.ws.maxMessageBytes = std::min(options_.ws.maxMessageBytes, kMaxMessageBytes);
}

WsEndpoint::~WsEndpoint() {
  (void)StopServer();
  // The stop has to come first, since a run that is still serving keeps its work going.
  work_.wait();
}

Status WsEndpoint::StartServer(const std::string& port, const std::string& key) {
  // Held through the bind, so of two simultaneous starts the second finds run_ set, or tries for
  // itself if the first failed.
  std::unique_lock lock(mu);
  if (run_) return fail("server already running");
  Status listening;
  auto number = parsePort(port);
  auto run = std::make_shared<EndpointRun>();
  if (!number) {
    listening = fail(number.error());
  } else {
    run->services = services_;
    run->runtime = &runtime_;
    run->key = key;
    run->limits = options_.ws;
    run->budget = std::make_shared<ReceiveBudget>(options_.receiveBudgetBytes);
    run->work = work_;
    run->refusals = refusals_;
    run->prompts = std::make_shared<SitePrompts>(
        runtime_.executor(), options_.prompts, loggedPromptEvents(services_, options_.prompts.timeout), work_.token());
    HttpServerConfig config;
    config.port = *number;
    config.limits = options_.http;
    config.maxPendingRequests = options_.maxPendingRequests;
    // The server's sessions refer to the run weakly: a stopped run is gone once its sessions end.
    std::weak_ptr<EndpointRun> weakRun = run;
    config.handler = [weakRun](const std::shared_ptr<HttpSession>& http, HttpRequest request) {
      if (auto current = weakRun.lock()) routeEndpointRequest(current, http, std::move(request));
    };
    // The rest of the run is filled in before this call, because a request may be routed as soon
    // as the server listens.
    auto server = HttpServer::start(runtime_.executor(), std::move(config));
    if (server) {
      run->server = std::move(*server);
      run_ = run;
    } else {
      listening = fail(server.error());
    }
  }
  lock.unlock();
  // Logged with no lock held: a log callback may well look at the endpoint.
  services_->log(fmt::format("Starting server on port {}...", port));
  if (!listening) {
    services_->log(fmt::format("Server error: {}", listening.error()));
    services_->log("Server stopped");
  }
  return listening;
}

Status WsEndpoint::StopServer() {
  std::shared_ptr<EndpointRun> run;
  {
    std::lock_guard lock(mu);
    // Detaching under the lock gives the run to one caller only; a second stop finds nothing and
    // returns success, perhaps while the first is still shutting down.
    run = std::move(run_);
    run_.reset();
  }
  if (!run) return {};
  // Stopping the server closes the connections, including those waiting on a question, so the
  // prompts afterwards only drop their waiters.
  run->server->stop();
  run->stop.request_stop();
  run->prompts->stop();
  services_->log("Server stopped");
  return {};
}

Status WsEndpoint::answerSitePrompt(const std::string& site, SiteAnswer answer) {
  std::shared_ptr<EndpointRun> run;
  {
    std::lock_guard lock(mu);
    // If a stop comes between this copy and the answer, the prompts have no open question left and
    // the caller gets the same error as for an unknown site.
    run = run_;
  }
  // Answered outside the lock: admitting greets, and a greeting calls out.
  if (!run || !run->prompts->answer(site, answer)) return fail("no question about " + site + " is open");
  return {};
}

size_t WsEndpoint::waitingForAnswer() const {
  std::shared_ptr<EndpointRun> run;
  {
    std::lock_guard lock(mu);
    run = run_;
  }
  return run ? run->prompts->waiting() : 0;
}

std::vector<std::string> WsEndpoint::openSitePrompts() const {
  std::shared_ptr<EndpointRun> run;
  {
    std::lock_guard lock(mu);
    run = run_;
  }
  return run ? run->prompts->open() : std::vector<std::string>();
}

bool WsEndpoint::running() const {
  std::lock_guard lock(mu);
  return run_ != nullptr;
}

uint16_t WsEndpoint::listeningPort() const {
  std::lock_guard lock(mu);
  // A published run has its server set, so checking run_ is enough.
  return run_ ? run_->server->port() : 0;
}

}  // namespace tavenly
