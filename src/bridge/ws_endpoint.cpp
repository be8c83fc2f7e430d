/*
 * Keeps at most one server run at a time for the print endpoint. A start parses the port, binds a
 * fresh EndpointServer and stores it only once it is serving; a stop joins that run and drops it.
 * One mutex is held throughout both, so a log sink must not call back into this object from the
 * messages logged here.
 */
#include "bridge/ws_endpoint.h"

#include <fmt/format.h>

#include <charconv>

#include "bridge/endpoint_server.h"

namespace tavenly {
namespace {

constexpr size_t kIoThreads = 2;

// The whole text must be digits: "80a", " 80" and "-1" fail, "65536" parses but is out of range,
// and "0" passes.
Result<uint16_t> parsePort(const std::string& text) {
  unsigned value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end || value > 65535) return fail("invalid port: " + text);
  return static_cast<uint16_t>(value);
}

}  // namespace

WsEndpoint::WsEndpoint(EndpointServices services)
    : services_(std::make_shared<const EndpointServices>(std::move(services))) {}

WsEndpoint::~WsEndpoint() { (void)StopServer(); }

Status WsEndpoint::StartServer(const std::string& port, const std::string& key) {
  std::lock_guard lock(mu);
  if (server_) return fail("server already running");
  services_->log(fmt::format("Starting server on port {}...", port));
  auto number = parsePort(port);
  // A bad port takes the same path as a failed bind, so both are logged and leave server_ empty.
  Status listening = number ? Status() : Status(fail(number.error()));
  std::shared_ptr<EndpointServer> server;
  if (listening) {
    server = std::make_shared<EndpointServer>(services_, workers_, key);
    listening = server->listen(*number);
  }
  if (!listening) {
    services_->log(fmt::format("Server error: {}", listening.error()));
    services_->log("Server stopped");
    return listening;
  }
  server->start(kIoThreads);
  server_ = std::move(server);
  return {};
}

Status WsEndpoint::StopServer() {
  std::lock_guard lock(mu);
  if (!server_) return {};
  server_->stop();
  server_.reset();
  services_->log("Server stopped");
  return {};
}

bool WsEndpoint::running() const {
  std::lock_guard lock(mu);
  return server_ != nullptr;
}

uint16_t WsEndpoint::listeningPort() const {
  std::lock_guard lock(mu);
  return server_ ? server_->port() : 0;
}

}  // namespace tavenly
