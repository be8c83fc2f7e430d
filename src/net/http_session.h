#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "net/connection_registry.h"
#include "net/connection_slots.h"
#include "net/prefixed_stream.h"

namespace tavenly {

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;
using HttpResponse = boost::beast::http::response<boost::beast::http::string_body>;

// Limits of the HTTP request phase.
struct HttpLimits {
  size_t maxHeadBytes = 64 * 1024;  // localhost carries every local app's cookies; larger heads get 431
  size_t maxBodyBytes = 64 * 1024;  // larger bodies get 413
  // A new connection (or a kept one between requests) that sends nothing for this long is
  // closed, so peers that connect and stay silent cannot keep a slot from real clients.
  std::chrono::milliseconds firstByteTimeout{std::chrono::seconds(5)};
  std::chrono::milliseconds requestTimeout{std::chrono::seconds(30)};  // to send the rest of a request
};

class HttpSession;

// Receives each complete request on the session's strand. It must either answer with
// respond() or take the connection over with takeOver() (possibly later, from any thread).
using HttpRouteHandler = std::function<void(const std::shared_ptr<HttpSession>& session, HttpRequest request)>;

// What every session of one server shares.
struct HttpSessionShared {
  HttpRouteHandler handler;
  HttpLimits limits;
  std::shared_ptr<ConnectionRegistry> connections;
};

// One HTTP connection in its request phase: reads requests (the first byte of each within a
// short time limit, the rest within a longer one),
// hands them to the route handler and writes the answers, keeping the connection for further
// requests when both sides want that. A WebSocket or a streaming answer takes the connection
// over, with any bytes that arrived behind the request.
class HttpSession : public Closable, public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(boost::asio::ip::tcp::socket socket, ConnectionSlots::Slot slot,
              std::shared_ptr<const HttpSessionShared> shared);

  // Registers the session and starts reading its first request.
  void run();

  // Writes `response` (on the session's strand, whatever the calling thread), then reads the
  // next request when the response keeps the connection alive, else closes it.
  void respond(HttpResponse response);

  // Returns a plain-text response of `status` to `request` with `body`, closing the connection.
  static HttpResponse plainResponse(const HttpRequest& request, unsigned status, std::string body);

  // Ends the request phase and returns the connection, with the bytes read behind the
  // request, no time limit set and no longer tracked by this server. Call on the strand.
  PrefixedStream takeOver();

  // Returns the peer as "host:port" ("[v6]:port"), and whether it is this machine.
  const std::string& peer() const { return peer_; }
  bool fromLoopback() const { return loopback_; }

  void close() override;

 private:
  void readRequest();
  void readHead();
  void onRequest(boost::system::error_code ec);
  void write(std::shared_ptr<HttpResponse> response);
  void finish();

  // A copy of the connection's strand, usable from other threads while stream_ is handed over.
  boost::asio::any_io_executor strand_;
  boost::beast::tcp_stream stream_;
  ConnectionSlots::Slot slot_;
  std::shared_ptr<const HttpSessionShared> shared_;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
  std::string peer_;
  bool loopback_ = false;
  uint64_t registryId_ = 0;
  bool handedOver_ = false;
};

}  // namespace tavenly
