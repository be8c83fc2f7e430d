/*
 * Runs a connection as a chain of asynchronous steps: wait for the first bytes, read the whole
 * request, pass it to the handler, write the answer, then start again or finish. The callback of
 * each step holds a shared pointer to the session, which keeps it alive while an operation is
 * pending. respond() and close() move to the strand first, so they may be called from other
 * threads. The chain ends in finish(), or in takeOver(), which moves the stream out.
 */
#include "net/http_session.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "net/peer_address.h"

namespace tavenly {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

HttpSession::HttpSession(asio::ip::tcp::socket socket, ConnectionSlots::Slot slot,
                         std::shared_ptr<const HttpSessionShared> shared)
    : strand_(socket.get_executor()), stream_(std::move(socket)), slot_(std::move(slot)), shared_(std::move(shared)) {
  // The lookup fails when the peer has already gone; the address then stays empty and the session
  // does not count as local.
  boost::system::error_code ec;
  const auto remote = stream_.socket().remote_endpoint(ec);
  if (!ec) {
    peer_ = formatPeerAddress(remote);
    loopback_ = isLoopbackPeer(remote);
  }
}

void HttpSession::run() {
  // Registering comes before the first read, so a stop can reach a silent connection too. The id
  // is 0 when the registry is already closed.
  registryId_ = shared_->connections->add(shared_from_this());
  asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->readRequest(); });
}

void HttpSession::close() {
  asio::post(strand_, [self = shared_from_this()] {
    // After a takeover stream_ has been moved from, so a close that was queued earlier must not
    // touch it.
    if (self->handedOver_) return;
    boost::system::error_code ignored;
    self->stream_.socket().shutdown(asio::socket_base::shutdown_both, ignored);
    self->stream_.socket().close(ignored);
  });
}

void HttpSession::readRequest() {
  // A parser reads a single message, so each request gets a new one.
  parser_.emplace();
  parser_->header_limit(static_cast<uint32_t>(shared_->limits.maxHeadBytes));
  parser_->body_limit(shared_->limits.maxBodyBytes);
  // Bytes of the next request may have come with the last one.
  if (buffer_.size() > 0) return readHead();
  stream_.expires_after(shared_->limits.firstByteTimeout);
  constexpr size_t kFirstRead = 4096;
  stream_.async_read_some(buffer_.prepare(kFirstRead),
                          [self = shared_from_this()](boost::system::error_code ec, size_t got) {
                            if (ec) return self->finish();  // silent past the limit, or gone
                            // The committed bytes stay in buffer_, where async_read parses them
                            // before it reads more.
                            self->buffer_.commit(got);
                            self->readHead();
                          });
}

void HttpSession::readHead() {
  // Replaces the first-byte deadline with one for the whole request: with the default limits, a
  // first byte after 4 s leaves until 34 s.
  stream_.expires_after(shared_->limits.requestTimeout);
  http::async_read(stream_, buffer_, *parser_,
                   [self = shared_from_this()](boost::system::error_code ec, size_t) { self->onRequest(ec); });
}

void HttpSession::onRequest(boost::system::error_code ec) {
  if (ec == http::error::header_limit || ec == http::error::body_limit) {
    const bool head = ec == http::error::header_limit;
    auto response = std::make_shared<HttpResponse>(
        head ? http::status::request_header_fields_too_large : http::status::payload_too_large, 11);
    response->set(http::field::content_type, "text/plain; charset=utf-8");
    response->body() = head ? "Request Header Fields Too Large\n" : "Request Entity Too Large\n";
    response->keep_alive(false);
    response->prepare_payload();
    return write(std::move(response));
  }
  if (ec) return finish();  // time-out, end of stream, malformed request
  HttpRequest request = parser_->release();
  parser_.reset();
  shared_->handler(shared_from_this(), std::move(request));
}

void HttpSession::respond(HttpResponse response) {
  // Runs at once when already on the strand, otherwise queued there. The response moves to the
  // heap because it must outlive this call.
  asio::dispatch(stream_.get_executor(),
                 [self = shared_from_this(), response = std::make_shared<HttpResponse>(std::move(response))]() mutable {
                   self->write(std::move(response));
                 });
}

HttpResponse HttpSession::plainResponse(const HttpRequest& request, unsigned status, std::string body) {
  HttpResponse response(static_cast<http::status>(status), request.version());
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  response.set("X-Content-Type-Options", "nosniff");
  response.keep_alive(false);
  response.body() = std::move(body);
  response.prepare_payload();
  return response;
}

void HttpSession::write(std::shared_ptr<HttpResponse> response) {
  stream_.expires_after(shared_->limits.requestTimeout);
  // async_write only refers to the message, so the callback captures the pointer to keep it until
  // the write ends.
  http::async_write(stream_, *response, [self = shared_from_this(), response](boost::system::error_code ec, size_t) {
    if (ec || !response->keep_alive()) {
      boost::system::error_code ignored;
      self->stream_.socket().shutdown(asio::socket_base::shutdown_send, ignored);
      return self->finish();
    }
    self->readRequest();
  });
}

PrefixedStream HttpSession::takeOver() {
  handedOver_ = true;
  stream_.expires_never();
  const auto rest = buffer_.data();
  // Bytes read past the request already belong to the next protocol and would be lost if they were
  // not passed on.
  std::string prefix(static_cast<const char*>(rest.data()), rest.size());
  buffer_.consume(buffer_.size());
  shared_->connections->forget(registryId_);
  slot_.release();
  return PrefixedStream(std::move(stream_), std::move(prefix));
}

void HttpSession::finish() {
  boost::system::error_code ignored;
  stream_.socket().close(ignored);
  // Harmless for id 0, since real ids start at 1.
  shared_->connections->forget(registryId_);
  slot_.release();
}

}  // namespace tavenly
