/*
 * Holds the parts common to the forwarder's network exchanges: choosing a route, cutting an
 * exchange on a deadline or stop, and opening a proxy tunnel. The flags closed_, timedOut_ and
 * stopped_ carry no lock and are touched on the strand only. A cut sets them and cancels what is
 * pending; the interrupted step then resumes, sees closed_ and asks reason() for the text.
 */
#include "forwarder/link_base.h"

#include <boost/asio/post.hpp>
#include <boost/beast/http/string_body.hpp>

namespace tavenly {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

Result<Route> routeTo(const boost::urls::url_view& address, const EnvLookup& env) {
  auto proxy = proxyFor(address, env);
  // A proxy setting that cannot be used fails the route; it does not fall back to a direct
  // connection.
  if (!proxy) return fail(proxy.error());
  Route route;
  route.host = hostOf(address);
  route.port = portOf(address);
  route.tls = address.scheme() == "https" || address.scheme() == "wss";
  route.proxy = std::move(*proxy);
  return route;
}

LinkBase::LinkBase(const asio::any_io_executor& executor)
    : strand_(asio::make_strand(executor)), resolver_(strand_), deadline_(strand_) {}

StopChannel::Subscription LinkBase::watchStop(const std::shared_ptr<StopChannel>& stop) {
  std::weak_ptr<LinkBase> weak = weak_from_this();
  // The weak pointer keeps a subscription from prolonging the exchange's life. A stop may close on
  // another thread, hence the post to the strand.
  return StopChannel::onClose(stop, [weak] {
    auto self = weak.lock();
    if (!self) return;
    asio::post(self->strand_, [self] {
      // An exchange that is already closed keeps its first reason.
      if (self->closed_) return;
      self->stopped_ = true;
      self->cut();
    });
  });
}

void LinkBase::armDeadline(std::chrono::milliseconds limit) {
  deadlineLimit_ = limit;
  deadline_.expires_after(limit);
  deadline_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
    // Cancelling the timer arrives here as an error and must not count as a time-out.
    if (ec || self->closed_) return;
    self->timedOut_ = true;
    self->cut();
  });
}

void LinkBase::disarmDeadline() { deadline_.cancel(); }

void LinkBase::cut() {
  // Set before anything is cancelled, so each resumed step finds it.
  closed_ = true;
  resolver_.cancel();
  deadline_.cancel();
  cancelTimers();
  closeTransport();
}

std::string LinkBase::reason(const boost::system::error_code& ec) const {
  // closed_ is true after every cut, so the two specific causes are tested first.
  if (timedOut_) return "timed out after " + durationText(deadlineLimit_);
  if (stopped_) return "stopped";
  if (closed_) return "connection closed";
  return ec.message();
}

asio::awaitable<Status> LinkBase::tunnel(beast::tcp_stream& tcp, const Route& route) {
  using asio::as_tuple;
  using asio::use_awaitable;
  const ProxyServer& proxy = *route.proxy;
  // An IPv6 host needs brackets to set it apart from the port: "::1" and "443" give "[::1]:443".
  const std::string authority =
      (route.host.find(':') != std::string::npos ? "[" + route.host + "]" : route.host) + ":" + route.port;
  http::request<http::empty_body> request{http::verb::connect, authority, 11};
  request.set(http::field::host, authority);
  if (!proxy.authorization.empty()) request.set(http::field::proxy_authorization, proxy.authorization);
  auto [writeError, written] = co_await http::async_write(tcp, request, as_tuple(use_awaitable));
  (void)written;
  // closed_ is checked as well because a write may succeed just before a cut.
  if (writeError || closed_) co_return fail("proxy " + proxy.display + ": " + reason(writeError));

  // A tunnel's answer has no body; whatever follows the header belongs to the server.
  beast::flat_buffer buffer;
  http::response_parser<http::empty_body> parser;
  parser.skip(true);
  auto [readError, read] = co_await http::async_read_header(tcp, buffer, parser, as_tuple(use_awaitable));
  (void)read;
  if (readError || closed_) co_return fail("proxy " + proxy.display + ": " + reason(readError));
  const unsigned status = parser.get().result_int();
  if (status < 200 || status > 299) {
    co_return fail("proxy " + proxy.display + " refused the tunnel: status " + std::to_string(status));
  }
  // The buffer is local, so bytes read past the header would be lost to the TLS or WebSocket layer
  // that reads the socket next.
  if (buffer.size() != 0) co_return fail("proxy " + proxy.display + ": unexpected data after the tunnel answer");
  co_return Status();
}

}  // namespace tavenly
