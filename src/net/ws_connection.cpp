#include "net/ws_connection.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket/error.hpp>

#include <algorithm>

namespace tavenly {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

namespace {

// A close frame carries at most 123 bytes of reason; a longer one is cut at a character.
std::string_view closeReasonText(std::string_view text) {
  constexpr size_t kMax = 123;
  if (text.size() > kMax) {
    text = text.substr(0, kMax);
    while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.remove_suffix(1);
    if (!text.empty() && static_cast<unsigned char>(text.back()) >= 0xC0) text.remove_suffix(1);
  }
  return text;
}

}  // namespace

WsConnection::WsConnection(PrefixedStream stream, WsLimits limits, std::shared_ptr<ReceiveBudget> budget,
                           std::shared_ptr<ConnectionRegistry> registry)
    : strand_(stream.get_executor()),
      ws_(std::move(stream)),
      limits_(limits),
      budget_(std::move(budget)),
      registry_(std::move(registry)),
      messageTimer_(strand_) {
  reader_.limitGrowth(limits_.parsedFactor, limits_.parsedAllowance);
}

void WsConnection::accept(HttpRequest request, Handlers handlers,
                          std::function<void(boost::system::error_code)> onAccepted) {
  handlers_ = std::move(handlers);
  registryId_ = registry_->add(shared_from_this());
  request_ = std::make_shared<HttpRequest>(std::move(request));
  ws_.set_option(websocket::stream_base::decorator(
      [](websocket::response_type& response) { response.set(http::field::server, "brenn-tavenly"); }));
  ws_.read_message_max(limits_.maxMessageBytes);
  // Clients may stay idle as long as they like, but a closing handshake the peer never answers
  // must not keep the connection (and its count) forever.
  auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
  timeouts.idle_timeout = websocket::stream_base::none();
  ws_.set_option(timeouts);
  ws_.async_accept(*request_,
                   [self = shared_from_this(), onAccepted = std::move(onAccepted)](boost::system::error_code ec) {
                     self->request_.reset();
                     // Closed while the handshake was finishing: the connection has ended already.
                     if (!ec && self->ended_) ec = asio::error::operation_aborted;
                     onAccepted(ec);
                     if (ec) self->end(ec);
                   });
}

void WsConnection::resume() {
  asio::dispatch(strand_, [self = shared_from_this()] {
    if (!self->ended_ && !self->closing_) self->readPiece();
  });
}

bool WsConnection::reserveFor(size_t bytes) {
  if (bytes <= limits_.budgetThreshold) return true;
  while (reserved_ < bytes) {
    if (!budget_->take(limits_.budgetStep)) return false;
    reserved_ += limits_.budgetStep;
  }
  return true;
}

void WsConnection::readPiece() {
  // What the message costs is what its value holds (its text is parsed as it comes and not
  // kept), plus the piece about to be read.
  if (!reserveFor(std::max(messageBytes_, reader_.parsedBytes()) + limits_.readPiece)) {
    return refuse(websocket::close_code::try_again_later);
  }
  reading_ = true;
  ws_.async_read_some(buffer_, limits_.readPiece,
                      [self = shared_from_this()](boost::system::error_code ec, size_t) { self->onPiece(ec); });
}

void WsConnection::onPiece(boost::system::error_code ec) {
  reading_ = false;
  if (ec) return end(ec);
  const auto data = buffer_.cdata();
  if (messageBytes_ == 0 && data.size() > 0) {
    messageStart_ = std::chrono::steady_clock::now();
    watchMessageTime();
  }
  messageBytes_ += data.size();
  const bool readable = reader_.feed(std::string_view(static_cast<const char*>(data.data()), data.size()));
  buffer_.consume(buffer_.size());
  if (!readable) {
    if (reader_.swelled()) return refuse(websocket::close_code::too_big);
    Result<boost::json::value> refused = reader_.finish();
    return refuseInvalid(refused ? std::string("syntax error") : refused.error());
  }
  if (!ws_.is_message_done()) return readPiece();
  Result<boost::json::value> message = reader_.finish();
  messageBytes_ = 0;
  ++messageNumber_;
  messageTimer_.cancel();
  releaseBudget();
  if (!message) return refuseInvalid(message.error());
  handlers_.onMessage(std::move(*message));
}

void WsConnection::watchMessageTime() {
  const auto allowance = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      limits_.messageTime + std::chrono::seconds(messageBytes_ / std::max<size_t>(limits_.messageBytesPerSecond, 1)));
  messageTimer_.expires_at(messageStart_ + allowance);
  messageTimer_.async_wait([self = shared_from_this(), number = messageNumber_](boost::system::error_code ec) {
    if (ec || self->ended_ || number != self->messageNumber_) return;
    // The bytes received since the timer was set may have earned more time.
    const auto earned =
        self->messageStart_ + self->limits_.messageTime +
        std::chrono::seconds(self->messageBytes_ / std::max<size_t>(self->limits_.messageBytesPerSecond, 1));
    if (std::chrono::steady_clock::now() < earned) return self->watchMessageTime();
    // The client stopped part way; no close handshake, which it would not finish either.
    boost::system::error_code ignored;
    beast::get_lowest_layer(self->ws_).socket().shutdown(asio::socket_base::shutdown_both, ignored);
    beast::get_lowest_layer(self->ws_).socket().close(ignored);
    if (!self->reading_) self->end(asio::error::timed_out);
  });
}

void WsConnection::send(std::string text) {
  asio::dispatch(strand_, [self = shared_from_this(), text = std::move(text)]() mutable {
    if (self->ended_ || self->closing_) return;
    if (self->queue_.size() >= self->limits_.maxQueuedMessages) return self->close();
    self->queue_.push_back(std::move(text));
    if (self->queue_.size() == 1) self->writeNext();
  });
}

void WsConnection::writeNext() {
  ws_.text(true);
  ws_.async_write(asio::buffer(queue_.front()), [self = shared_from_this()](boost::system::error_code ec, size_t) {
    // A failed write is not reported on its own: the pending read fails too and ends the connection.
    if (ec) return;
    self->queue_.pop_front();
    if (!self->queue_.empty()) return self->writeNext();
    if (self->closeAfterWrites_) self->refuse(*self->closeAfterWrites_);
  });
}

void WsConnection::refuseInvalid(const std::string& why) {
  if (handlers_.onInvalid) handlers_.onInvalid(why);
  const std::string reason = "not JSON: " + why;
  refuse({websocket::close_code::bad_payload, closeReasonText(reason)});
}

void WsConnection::refuseMessage(std::string reason) {
  asio::dispatch(strand_, [self = shared_from_this(), reason = std::move(reason)] {
    if (self->ended_ || self->closing_) return;
    self->refuse({websocket::close_code::bad_payload, closeReasonText(reason)});
  });
}

void WsConnection::closeWith(websocket::close_code code, std::string reason) {
  asio::dispatch(strand_, [self = shared_from_this(), code, reason = std::move(reason)] {
    if (self->ended_ || self->closing_) return;
    self->refuse({code, closeReasonText(reason)});
  });
}

void WsConnection::refuse(websocket::close_reason reason) {
  closing_ = true;
  // The partly read value goes now, not when the peer has answered the close.
  if (messageBytes_ > 0) (void)reader_.finish();
  messageBytes_ = 0;
  ++messageNumber_;
  messageTimer_.cancel();
  releaseBudget();
  // One write at a time: a close frame waits for the answer being written.
  if (!queue_.empty()) {
    closeAfterWrites_ = reason;
    return;
  }
  closeAfterWrites_.reset();
  ws_.async_close(reason, [self = shared_from_this()](boost::system::error_code ec) {
    self->end(ec ? ec : make_error_code(websocket::error::closed));
  });
}

void WsConnection::close() {
  asio::post(strand_, [self = shared_from_this()] {
    boost::system::error_code ignored;
    auto& socket = beast::get_lowest_layer(self->ws_).socket();
    socket.shutdown(asio::socket_base::shutdown_both, ignored);
    socket.close(ignored);
    // With a read pending, its failure ends the connection; between messages nothing would.
    if (!self->reading_ && !self->closing_) self->end(asio::error::operation_aborted);
  });
}

void WsConnection::end(boost::system::error_code ec) {
  if (ended_) return;
  ended_ = true;
  messageTimer_.cancel();
  if (messageBytes_ > 0) (void)reader_.finish();
  messageBytes_ = 0;
  releaseBudget();
  WsEnd info{ec, ec == websocket::error::closed ? ws_.reason() : websocket::close_reason()};
  boost::system::error_code ignored;
  beast::get_lowest_layer(ws_).socket().close(ignored);
  registry_->forget(registryId_);
  if (handlers_.onEnd) handlers_.onEnd(info);
  // The handlers hold the owner, which holds this connection.
  handlers_ = {};
}

void WsConnection::releaseBudget() {
  if (reserved_ > 0) budget_->giveBack(reserved_);
  reserved_ = 0;
}

}  // namespace tavenly
