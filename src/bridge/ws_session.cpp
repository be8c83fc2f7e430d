/*
 * Carries one client from its HTTP request through the WebSocket handshake into a loop of reading
 * a message, working on it and answering. Each step starts the next from its completion handler,
 * so the session never has a read and a write of its own pending together, and the buffer and
 * outgoing text need no lock. Calls that may block go through runBlocking and come back to the
 * strand. The handlers hold a shared_ptr to the session, which keeps it alive until the chain
 * ends.
 */
#include "bridge/ws_session.h"

#include <fmt/format.h>

#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/json/parse.hpp>
#include <boost/url/parse.hpp>

#include "bridge/admission.h"
#include "bridge/endpoint_messages.h"
#include "bridge/endpoint_server.h"
#include "common/log_text.h"
#include "common/text.h"
#include "net/close_reason.h"
#include "net/peer_address.h"

namespace tavenly {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace json = boost::json;

namespace {

// Applies to the opening HTTP request only; WebSocket messages have their own, far larger limit.
constexpr size_t kRequestBodyLimit = 64 * 1024;
constexpr size_t kKeptBufferBytes = 64 * 1024;

// Returns the decoded path without the query, so "/ws?a=b" gives "/ws". A target that does not
// parse gives an empty path, which onRequest answers with 404.
std::string targetPath(std::string_view target) {
  auto url = boost::urls::parse_origin_form(target);
  if (!url) return {};
  return std::string(url->path());
}

}  // namespace

// If the peer is already gone its address cannot be read: peer_ stays empty and loopback_ false,
// so admission treats the client as a remote one.
WsSession::WsSession(std::shared_ptr<EndpointServer> server, asio::ip::tcp::socket socket)
    : server_(std::move(server)), ws_(std::move(socket)) {
  boost::system::error_code ec;
  const auto remote = beast::get_lowest_layer(ws_).socket().remote_endpoint(ec);
  if (!ec) {
    peer_ = formatPeerAddress(remote);
    loopback_ = isLoopbackPeer(remote);
  }
}

// Posting makes the first read start on the strand instead of the caller's thread.
// shared_from_this needs an owning shared_ptr, so the constructor could not do this.
void WsSession::run() {
  asio::post(ws_.get_executor(), [self = shared_from_this()] { self->readRequest(); });
}

// The socket may be touched only on the strand, hence the post. If a worker is busy there is no
// pending read; the answer's write then fails, and the read after it ends the session.
void WsSession::close() {
  asio::post(ws_.get_executor(), [self = shared_from_this()] {
    boost::system::error_code ignored;
    beast::get_lowest_layer(self->ws_).socket().shutdown(asio::socket_base::shutdown_both, ignored);
    beast::get_lowest_layer(self->ws_).socket().close(ignored);
  });
}

// No read is pending while the work runs, which is what keeps answers in order. The next read
// starts only from send, so `done` must end in a send or the client is never read again.
template <class Work, class Done>
void WsSession::runBlocking(Work work, Done done) {
  server_->workers().post([self = shared_from_this(), work = std::move(work), done = std::move(done)]() mutable {
    auto result = work();
    const bool queued = self->server_->postUnlessStopped(
        self->ws_.get_executor(),
        [self, done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); });
    // The endpoint stopped while the work ran: its socket is closed and nothing runs its
    // strand any more, so only the bookkeeping is left to do.
    if (!queued) self->windUp();
  });
}

void WsSession::readRequest() {
  parser_.emplace();
  parser_->body_limit(kRequestBodyLimit);
  http::async_read(beast::get_lowest_layer(ws_), buffer_, *parser_,
                   [self = shared_from_this()](boost::system::error_code ec, size_t) { self->onRequest(ec); });
}

// The path is checked first, then admission, then the upgrade, so a client that is not admitted
// learns nothing about the protocol check.
void WsSession::onRequest(boost::system::error_code ec) {
  if (ec) return finish();
  const auto& request = parser_->get();
  if (targetPath(request.target()) != "/ws") return rejectHttp(404, "404 page not found\n");
  if (!admitted()) return;
  if (!websocket::is_upgrade(request)) {
    server_->services().log("Upgrade error: websocket: the client is not using the websocket protocol");
    return rejectHttp(400, "Bad Request\n");
  }
  ws_.set_option(websocket::stream_base::decorator(
      [](websocket::response_type& response) { response.set(http::field::server, "brenn-tavenly"); }));
  ws_.read_message_max(WsEndpoint::kMaxMessageBytes);
  // Clients may stay idle as long as they like, but a closing handshake the peer never answers
  // must not keep the connection (and its count) forever.
  auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
  // Only the idle limit is lifted; the suggested handshake limit stays and covers the opening
  // handshake as well as the closing one.
  timeouts.idle_timeout = websocket::stream_base::none();
  ws_.set_option(timeouts);
  ws_.async_accept(request,
                   [self = shared_from_this()](boost::system::error_code acceptError) { self->onAccept(acceptError); });
}

// When a refusal is logged here its response is already on the way, so the caller must only return
// and not write anything itself.
bool WsSession::admitted() {
  const auto& log = server_->services().log;
  switch (decideAdmission(server_->key(), presentedKey(parser_->get().target()), loopback_)) {
    case Admission::admit:
      return true;
    case Admission::refuseRemoteWithoutKey:
      log(fmt::format("Refused {}: set a secret key to accept clients from other machines", peer_));
      rejectHttp(403, "Forbidden\n");
      return false;
    case Admission::refuseBadKey:
      log(fmt::format("Authentication failed for {}", peer_));
      rejectHttp(401, "Unauthorized\n");
      return false;
  }
  return false;
}

// async_write keeps only a reference to the response, so the handler holds the shared_ptr until
// the write is done. The 11 stands for HTTP/1.1. The session ends after the write whether or not
// it succeeded, hence keep_alive(false).
void WsSession::rejectHttp(unsigned status, std::string body) {
  auto response = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(status), 11);
  response->set(http::field::content_type, "text/plain; charset=utf-8");
  response->set("X-Content-Type-Options", "nosniff");
  response->keep_alive(false);
  response->body() = std::move(body);
  // Sets Content-Length from the body, so it has to come after the body is filled in.
  response->prepare_payload();
  http::async_write(beast::get_lowest_layer(ws_), *response,
                    [self = shared_from_this(), response](boost::system::error_code, size_t) { self->finish(); });
}

void WsSession::onAccept(boost::system::error_code ec) {
  const auto& services = server_->services();
  if (ec) {
    services.log(fmt::format("Upgrade error: {}", ec.message()));
    return finish();
  }
  // The HTTP request has served its purpose; its memory is not kept for the life of the WebSocket.
  parser_.reset();
  // Set together with the +1 below so that windUp takes back only what was added; clients turned
  // away earlier were never counted.
  registered_ = true;
  services.updateClientCount(+1);
  services.log(fmt::format("Client connected from {}", peer_));
  if (services.onClientConnect) services.onClientConnect(peer_);
  greet();
}

// A failed printer query still sends an error message, because the first read starts only once the
// greeting's write has completed.
void WsSession::greet() {
  runBlocking(
      [self = shared_from_this()] { return self->server_->services().getPrinters(); },
      [self = shared_from_this()](Result<std::vector<PrinterInfo>> printers) {
        const auto& services = self->server_->services();
        if (printers) {
          std::string message = printerListMessage(*printers);
          services.log(fmt::format("Sent WS message: {}", std::string_view(message).substr(0, message.size() - 1)));
          return self->send(std::move(message));
        }
        services.log(fmt::format("Failed to get printers on connect: {}", printers.error()));
        self->send(resultMessage("error", "Failed to get printer list: " + printers.error()));
      });
}

void WsSession::readMessage() {
  buffer_.clear();
  ws_.async_read(buffer_, [self = shared_from_this()](boost::system::error_code ec, size_t) { self->onMessage(ec); });
}

void WsSession::onMessage(boost::system::error_code ec) {
  if (ec) {
    // A close by the peer is logged unless it is going away or abnormal; other read errors end the
    // session without a log line.
    if (ec == websocket::error::closed) {
      const auto& reason = ws_.reason();
      if (reason.code != websocket::close_code::going_away && reason.code != websocket::close_code::abnormal) {
        server_->services().log(fmt::format("Client disconnected: {}", describeClose(reason)));
      }
    }
    return finish();
  }
  // A flat_buffer holds the message in one piece, so it can be parsed in place. The parsed value
  // owns its data, which lets the buffer be emptied before the message is dispatched.
  const auto data = buffer_.cdata();
  boost::system::error_code parseError;
  json::value message = json::parse(std::string_view(static_cast<const char*>(data.data()), data.size()), parseError);
  buffer_.consume(buffer_.size());
  // A 20 MB job must not keep 20 MB per connection for the rest of its life.
  if (buffer_.capacity() > kKeptBufferBytes) buffer_.shrink_to_fit();
  // Only objects are messages; the literal null reads as an empty job, like an empty object.
  if (parseError || !(message.is_object() || message.is_null())) return finish();
  server_->services().log(fmt::format("Received WS message: {}", loggedMessageCopy(message)));
  dispatch(std::move(message));
}

// A message whose type is missing, not a string or not one of the two queries is a print job, so
// {"type": 5} and null both reach printJob. `type` points into `message` and must not be used
// after the move at the end.
void WsSession::dispatch(json::value message) {
  const json::string* type = nullptr;
  if (const auto* object = message.if_object()) {
    if (const auto* found = object->if_contains("type")) type = found->if_string();
  }
  const auto self = shared_from_this();
  if (type != nullptr && *type == "get_printers") {
    return runBlocking([self] { return self->server_->services().getPrinters(); },
                       [self](Result<std::vector<PrinterInfo>> printers) {
                         std::string answer =
                             printers ? printerListMessage(*printers)
                                      : resultMessage("error", "Failed to get printer list: " + printers.error());
                         self->server_->services().log(
                             fmt::format("Sent WS message: {}", std::string_view(answer).substr(0, answer.size() - 1)));
                         self->send(std::move(answer));
                       });
  }
  if (type != nullptr && *type == "get_printer_caps") {
    std::string printer;
    // get_object cannot throw here, since `type` is set only when the message is an object.
    if (const auto* value = message.get_object().if_contains("printer"); value != nullptr && value->is_string()) {
      printer = std::string(trimSpace(value->get_string()));
    }
    // Answered directly on the strand, as there is nothing to ask a worker for.
    if (printer.empty()) return send(resultMessage("error", "printer is required"));
    return runBlocking([self, printer] { return self->server_->services().getPrinterCapabilities(printer); },
                       [self, printer](Result<json::object> caps) {
                         if (caps) return self->send(printerCapsMessage(printer, *caps));
                         self->server_->services().log(fmt::format("Failed to get printer capabilities for '{}': {}",
                                                                   escapeForLog(printer), caps.error()));
                         self->send(resultMessage("error", caps.error()));
                       });
  }
  // The message is moved at each hand-over, so a large document is not copied on its way to
  // printJob.
  runBlocking(
      [self, message = std::move(message)]() mutable { return self->server_->services().printJob(std::move(message)); },
      [self](JobAnswer answer) { self->send(resultMessage(answer.success ? "success" : "error", answer.message)); });
}

// The write refers to the bytes of outgoing_ until it completes, so the text must live in the
// session. Nothing overwrites it meanwhile, because the next message is read only afterwards.
void WsSession::send(std::string message) {
  outgoing_ = std::move(message);
  ws_.text(true);
  // A failed send is not reported: the next read fails too and ends the session.
  ws_.async_write(asio::buffer(outgoing_),
                  [self = shared_from_this()](boost::system::error_code, size_t) { self->readMessage(); });
}

// Ends the session from the strand after a failed read, a refusal or a failed handshake. The
// socket is closed without a WebSocket close message.
void WsSession::finish() {
  windUp();
  boost::system::error_code ignored;
  beast::get_lowest_layer(ws_).socket().close(ignored);
}

// May be called on the strand by finish or on a worker by runBlocking. The atomic exchange lets
// only the first call through, so with three clients counted, one leaving gives two even if this
// runs twice.
void WsSession::windUp() {
  if (woundUp_.exchange(true)) return;
  server_->forget(this);
  if (registered_) server_->services().updateClientCount(-1);
}

}  // namespace tavenly
