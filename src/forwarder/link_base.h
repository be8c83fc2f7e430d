#pragma once

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream_base.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/url/url_view.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/result.h"
#include "forwarder/proxy_env.h"
#include "forwarder/stop_channel.h"
#include "forwarder/tls_context.h"
#include "printing/duration_text.h"

namespace tavenly {

// Where one network connection of the forwarder goes, and through which proxy.
struct Route {
  std::string host;  // without brackets
  std::string port;
  bool tls = false;
  std::optional<ProxyServer> proxy;
};

// Returns the route to `address` (its scheme decides TLS), with the proxy the environment
// names for it. Fails with proxyFor's error.
Result<Route> routeTo(const boost::urls::url_view& address, const EnvLookup& env);

// Runs `operation` on `strand` and returns its result, waiting on the calling thread (never
// an I/O thread). An exception that escaped the operation becomes an error.
template <class T>
T spawnAndWait(const boost::asio::strand<boost::asio::any_io_executor>& strand, boost::asio::awaitable<T> operation) {
  // co_spawn hands back a default-constructed result on failure, which a Result has not.
  auto wrapped = [](boost::asio::awaitable<T> inner) -> boost::asio::awaitable<std::optional<T>> {
    co_return co_await std::move(inner);
  };
  try {
    std::optional<T> result =
        boost::asio::co_spawn(strand, wrapped(std::move(operation)), boost::asio::use_future).get();
    if (result) return std::move(*result);
    return fail("operation abandoned");
  } catch (const std::exception& error) {
    return fail(error.what());
  }
}

// What every network exchange of the forwarder shares: a strand, a resolver, a deadline and a
// stop that both cut the connection at once. Everything but watchStop runs on the strand.
class LinkBase : public std::enable_shared_from_this<LinkBase> {
 public:
  explicit LinkBase(const boost::asio::any_io_executor& executor);
  virtual ~LinkBase() = default;
  LinkBase(const LinkBase&) = delete;
  LinkBase& operator=(const LinkBase&) = delete;

  // Returns a subscription that cuts this exchange when `stop` closes; drop it before the
  // exchange is dropped.
  StopChannel::Subscription watchStop(const std::shared_ptr<StopChannel>& stop);

  // Returns the strand every operation of this exchange runs on.
  const boost::asio::strand<boost::asio::any_io_executor>& strand() const { return strand_; }

 protected:
  // Cuts the exchange when `limit` has passed before disarmDeadline.
  void armDeadline(std::chrono::milliseconds limit);
  void disarmDeadline();

  // Ends every operation in progress: cancels the resolver and timers and closes the socket.
  void cut();
  virtual void closeTransport() = 0;
  virtual void cancelTimers() {}

  // Returns why a step failed: "timed out after %s" or "stopped" when the deadline or a stop
  // cut it, "connection closed" when it was closed on purpose, else the library's text.
  std::string reason(const boost::system::error_code& ec) const;

  // Opens `next` (a TCP or TLS stream) along `route`: resolve, connect, the proxy's CONNECT
  // tunnel, and for TLS the handshake with SNI and host name verification. Fails with a text
  // that names the step.
  template <class Next>
  boost::asio::awaitable<Status> openStream(Next& next, const Route& route);

  boost::asio::strand<boost::asio::any_io_executor> strand_;
  boost::asio::ip::tcp::resolver resolver_;
  boost::asio::steady_timer deadline_;
  std::chrono::milliseconds deadlineLimit_{0};
  bool closed_ = false;
  bool timedOut_ = false;
  bool stopped_ = false;

 private:
  boost::asio::awaitable<Status> tunnel(boost::beast::tcp_stream& tcp, const Route& route);
};

template <class Next>
boost::asio::awaitable<Status> LinkBase::openStream(Next& next, const Route& route) {
  namespace asio = boost::asio;
  using asio::as_tuple;
  using asio::use_awaitable;
  auto& tcp = boost::beast::get_lowest_layer(next);
  const std::string& host = route.proxy ? route.proxy->host : route.host;
  const std::string& port = route.proxy ? route.proxy->port : route.port;
  const std::string where = route.proxy ? "proxy " + route.proxy->display : host + ":" + port;

  auto [resolveError, endpoints] = co_await resolver_.async_resolve(host, port, as_tuple(use_awaitable));
  if (resolveError || closed_) co_return fail("resolve " + host + ": " + reason(resolveError));
  auto [connectError, endpoint] = co_await asio::async_connect(tcp.socket(), endpoints, as_tuple(use_awaitable));
  if (connectError || closed_) co_return fail("connect " + where + ": " + reason(connectError));
  (void)endpoint;
  if (route.proxy) {
    Status tunnelled = co_await tunnel(tcp, route);
    if (!tunnelled) co_return tunnelled;
  }

  if constexpr (!std::is_same_v<Next, boost::beast::tcp_stream>) {
    SSL* ssl = next.native_handle();
    boost::system::error_code parsed;
    const auto ip = asio::ip::make_address(route.host, parsed);
    // OpenSSL checks the name (or address) against the certificate during the handshake and
    // reports a mismatch as a verification failure with its own reason.
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    if (parsed) {
      SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, const_cast<char*>(route.host.c_str()));
      X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      X509_VERIFY_PARAM_set1_host(param, route.host.c_str(), route.host.size());
    } else {
      X509_VERIFY_PARAM_set1_ip_asc(param, ip.to_string().c_str());
    }
    auto [handshakeError] = co_await next.async_handshake(asio::ssl::stream_base::client, as_tuple(use_awaitable));
    if (handshakeError || closed_) {
      if (closed_) co_return fail("tls handshake failed: " + reason(handshakeError));
      co_return fail(tlsHandshakeErrorText(handshakeError, SSL_get_verify_result(ssl)));
    }
  }
  co_return Status();
}

}  // namespace tavenly
