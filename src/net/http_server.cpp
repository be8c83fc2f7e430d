/*
 * Opens a listener and turns each accepted socket into an HTTP session; the sessions share one
 * handler, one set of limits and one registry.
 */
#include "net/http_server.h"

namespace tavenly {

Result<std::shared_ptr<HttpServer>> HttpServer::start(boost::asio::any_io_executor executor, HttpServerConfig config) {
  auto shared = std::make_shared<HttpSessionShared>();
  shared->handler = std::move(config.handler);
  shared->limits = config.limits;
  shared->connections = std::make_shared<ConnectionRegistry>();
  std::shared_ptr<const HttpSessionShared> constShared = shared;
  auto listener = Listener::open(
      std::move(executor), config.scope, config.port, std::make_shared<ConnectionSlots>(config.maxPendingRequests),
      [constShared](boost::asio::ip::tcp::socket socket, ConnectionSlots::Slot slot) {
        // No owner is kept here: the registry holds sessions weakly, so the callbacks of pending
        // operations keep this one alive.
        std::make_shared<HttpSession>(std::move(socket), std::move(slot), constShared)->run();
      });
  if (!listener) return fail(listener.error());
  auto server = std::shared_ptr<HttpServer>(new HttpServer());
  server->listener_ = std::move(*listener);
  server->shared_ = std::move(constShared);
  server->listener_->start();
  return server;
}

void HttpServer::stop() {
  listener_->close();
  // A session that registers after this is closed by add() itself.
  shared_->connections->closeAll();
}

}  // namespace tavenly
