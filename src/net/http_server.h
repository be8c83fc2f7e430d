#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <cstdint>
#include <memory>

#include "common/result.h"
#include "net/connection_registry.h"
#include "net/http_session.h"
#include "net/listener.h"

namespace tavenly {

// How an HTTP server listens and whom it hands requests to.
struct HttpServerConfig {
  ListenScope scope = ListenScope::everyInterface;
  uint16_t port = 0;  // 0: the system chooses
  HttpLimits limits;
  size_t maxPendingRequests = 512;  // connections in their request phase at once
  HttpRouteHandler handler;
};

// A listener and its HTTP sessions on a shared runtime: the base of the print endpoint and of
// local services. Connections taken over (WebSockets, streams) register in connections() so
// that stop() closes them too.
class HttpServer {
 public:
  // Binds and starts serving; fails with the listener's bind error.
  static Result<std::shared_ptr<HttpServer>> start(boost::asio::any_io_executor executor, HttpServerConfig config);

  // Closes the listener (the port is free on return) and every connection. Never waits for a
  // connection to end; safe from any thread, also twice.
  void stop();

  // Returns the bound port.
  uint16_t port() const { return listener_->port(); }

  // Returns the registry of this server's connections.
  const std::shared_ptr<ConnectionRegistry>& connections() const { return shared_->connections; }

 private:
  std::shared_ptr<Listener> listener_;
  std::shared_ptr<const HttpSessionShared> shared_;
};

}  // namespace tavenly
