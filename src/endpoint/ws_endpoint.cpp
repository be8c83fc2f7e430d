#include "endpoint/ws_endpoint.h"

#include <fmt/format.h>

#include <charconv>

#include "endpoint/endpoint_session.h"
#include "net/http_server.h"

namespace tavenly {
namespace {

Result<uint16_t> parsePort(const std::string& text) {
  unsigned value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end || value > 65535) return fail("invalid port: " + text);
  return static_cast<uint16_t>(value);
}

}  // namespace

WsEndpoint::WsEndpoint(Runtime& runtime, EndpointServices services, EndpointOptions options)
    : runtime_(runtime),
      services_(std::make_shared<const EndpointServices>(std::move(services))),
      options_(std::move(options)) {
  options_.ws.maxMessageBytes = std::min(options_.ws.maxMessageBytes, kMaxMessageBytes);
}

WsEndpoint::~WsEndpoint() {
  (void)StopServer();
  work_.wait();
}

Status WsEndpoint::StartServer(const std::string& port, const std::string& key) {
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
    HttpServerConfig config;
    config.port = *number;
    config.limits = options_.http;
    config.maxPendingRequests = options_.maxPendingRequests;
    // The server's sessions refer to the run weakly: a stopped run is gone once its sessions end.
    std::weak_ptr<EndpointRun> weakRun = run;
    config.handler = [weakRun](const std::shared_ptr<HttpSession>& http, HttpRequest request) {
      if (auto current = weakRun.lock()) routeEndpointRequest(current, http, std::move(request));
    };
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
    run = std::move(run_);
    run_.reset();
  }
  if (!run) return {};
  run->server->stop();
  run->stop.request_stop();
  services_->log("Server stopped");
  return {};
}

bool WsEndpoint::running() const {
  std::lock_guard lock(mu);
  return run_ != nullptr;
}

uint16_t WsEndpoint::listeningPort() const {
  std::lock_guard lock(mu);
  return run_ ? run_->server->port() : 0;
}

}  // namespace tavenly
