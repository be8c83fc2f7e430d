/*
 * Listens on a TCP port and wraps each accepted connection in a WsSession, driven by the server's
 * own io_context threads. The calls go listen, start, stop; start and stop use shared_from_this,
 * so a shared_ptr must own the server. Once started, the acceptor is used on its strand, where the
 * accept loop runs and the close is posted. Sessions are held as weak pointers under sessionsMu_,
 * together with the stopped_ flag that shuts out newcomers.
 */
#include "bridge/endpoint_server.h"

#include <fmt/format.h>

#include <boost/asio/ip/v6_only.hpp>
#include <cctype>

#include "bridge/ws_session.h"
#include "net/listen_options.h"

namespace tavenly {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

std::string lowerFirst(std::string text) {
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace

EndpointServer::EndpointServer(std::shared_ptr<const EndpointServices> services, WorkerPool& workers, std::string key)
    : services_(std::move(services)), workers_(workers), key_(std::move(key)), acceptor_(asio::make_strand(ioc_)) {}

EndpointServer::~EndpointServer() {
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

Status EndpointServer::listen(uint16_t port) {
  boost::system::error_code ec;
  // One dual-stack socket serves IPv4 and IPv6 clients; machines without IPv6 get IPv4 only.
  acceptor_.open(tcp::v6(), ec);
  if (!ec) acceptor_.set_option(asio::ip::v6_only(false), ec);
  tcp::endpoint where(asio::ip::address_v6::any(), port);
  if (ec) {
    // The open may have worked and only the option failed, so the socket is closed before it is
    // opened again as IPv4.
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    ec.clear();
    acceptor_.open(tcp::v4(), ec);
    where = tcp::endpoint(asio::ip::address_v4::any(), port);
  }
  if (ec) return fail(fmt::format("listen tcp :{}: socket: {}", port, lowerFirst(ec.message())));
  allowQuickRebind(acceptor_);
  acceptor_.bind(where, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    return fail(fmt::format("listen tcp :{}: bind: {}", port, lowerFirst(ec.message())));
  }
  // Read back from the socket, since port 0 lets the system choose.
  port_ = acceptor_.local_endpoint(ec).port();
  return {};
}

void EndpointServer::start(size_t ioThreads) {
  // Without the guard, run() would return on each thread as soon as no work was pending.
  guard_.emplace(ioc_.get_executor());
  asio::post(acceptor_.get_executor(), [self = shared_from_this()] { self->acceptNext(); });
  for (size_t i = 0; i < ioThreads; ++i) threads_.emplace_back([this] { ioc_.run(); });
}

void EndpointServer::acceptNext() {
  acceptor_.async_accept(asio::make_strand(ioc_),
                         [self = shared_from_this()](boost::system::error_code ec, tcp::socket socket) {
                           // An accept can complete just before the close and be handled after it,
                           // without operation_aborted; the is_open check ends the loop in that
                           // case.
                           if (ec == asio::error::operation_aborted || !self->acceptor_.is_open()) return;
                           if (!ec) {
                             auto session = std::make_shared<WsSession>(self, std::move(socket));
                             bool accepted = false;
                             {
                               // The flag test and the insertion share one lock with stop(): a
                               // session is either in the map that stop() collects or finds
                               // stopped_ set and never runs.
                               std::lock_guard lock(self->sessionsMu_);
                               if (!self->stopped_) {
                                 self->sessions_.emplace(session.get(), session);
                                 accepted = true;
                               }
                             }
                             if (accepted) session->run();
                           }
                           // A failed accept (too many open files, a reset before accept) must not end serving.
                           self->acceptNext();
                         });
}

void EndpointServer::stop() {
  std::vector<std::shared_ptr<WsSession>> live;
  {
    std::lock_guard lock(sessionsMu_);
    stopped_ = true;
    for (auto& [raw, weak] : sessions_) {
      if (auto session = weak.lock()) live.push_back(std::move(session));
    }
    sessions_.clear();
  }
  asio::post(acceptor_.get_executor(), [self = shared_from_this()] {
    boost::system::error_code ignored;
    self->acceptor_.close(ignored);
  });
  // Closed outside the lock because forget takes the same one.
  for (auto& session : live) session->close();
  live.clear();
  // Lets run() return once the remaining handlers are done; a join before this would not end.
  guard_.reset();
  for (auto& thread : threads_) {
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
  }
  threads_.clear();
}

// The pointer serves only as a map key and is not followed; after stop() has cleared the map the
// erase finds nothing.
void EndpointServer::forget(const WsSession* session) {
  std::lock_guard lock(sessionsMu_);
  sessions_.erase(session);
}

}  // namespace tavenly
