/*
 * Performs one blocking login over HTTP or HTTPS and extracts the token from the answer.
 * remoteLogin settles the route, the TLS context and the request on the calling thread, then runs
 * a LoginExchange coroutine on its strand and waits for it. The exchange opens the stream, writes
 * the request, and reads the header and then the body, under a deadline and a watch on the stop
 * signal. Failures travel back as results, and remoteLogin puts the redacted address before those
 * that are not about the HTTP status.
 */
#include "forwarder/remote_login.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <variant>

#include "common/text.h"
#include "forwarder/link_base.h"
#include "forwarder/wire_json.h"
#include "version.h"

namespace tavenly {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

// One login exchange on its own connection, closed when it ends.
class LoginExchange : public LinkBase {
 public:
  // tls_ is declared before stream_, so it is already set when makeStream reads it; the parameter
  // has been moved from by then.
  LoginExchange(const asio::any_io_executor& executor, std::shared_ptr<asio::ssl::context> tls)
      : LinkBase(executor), tls_(std::move(tls)), stream_(makeStream(strand_, tls_.get())) {}

  // Returns the status and body of the answer, or the failure's reason.
  asio::awaitable<Result<std::string>> run(Route route, http::request<http::string_body> request,
                                           std::chrono::milliseconds limit) {
    auto self = shared_from_this();  // keeps the exchange alive while it runs
    armDeadline(limit);
    // exchange takes route and request by reference, which is sound because both live in this
    // coroutine's frame until the await ends. Its I/O errors come back as values, so the deadline
    // is disarmed and the connection cut after a failure as well.
    Result<std::string> answer =
        co_await std::visit([&](auto& stream) { return exchange(stream, route, request); }, stream_);
    disarmDeadline();
    cut();
    co_return answer;
  }

 private:
  template <class Stream>
  asio::awaitable<Result<std::string>> exchange(Stream& stream, const Route& route,
                                                const http::request<http::string_body>& request) {
    using asio::as_tuple;
    using asio::use_awaitable;
    Status opened = co_await openStream(stream, route);
    if (!opened) co_return fail(opened.error());
    auto [writeError, written] = co_await http::async_write(stream, request, as_tuple(use_awaitable));
    (void)written;
    // closed_ is tested as well because the link may have been cut although the write itself
    // reported no error. The reads below follow the same rule.
    if (writeError || closed_) co_return fail(reason(writeError));

    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // Reading the header on its own lets a bad status end the exchange before any more of the body
    // is read.
    auto [headerError, headerBytes] = co_await http::async_read_header(stream, buffer, parser, as_tuple(use_awaitable));
    (void)headerBytes;
    if (headerError || closed_) co_return fail(reason(headerError));
    const unsigned status = parser.get().result_int();
    // A redirect would carry the secret key to whatever address it names, so it fails too.
    if (status < 200 || status > 299) {
      // Tells remoteLogin to pass this message on without the "post ADDRESS: " prefix.
      statusFailure_ = true;
      co_return fail("login failed: status " + std::to_string(status));
    }
    auto [bodyError, bodyBytes] = co_await http::async_read(stream, buffer, parser, as_tuple(use_awaitable));
    (void)bodyBytes;
    if (bodyError || closed_) co_return fail(reason(bodyError));
    co_return std::move(parser.get().body());
  }

  void closeTransport() override {
    boost::system::error_code ignored;
    // Closes the socket beneath any TLS layer, so no TLS shutdown is exchanged and pending
    // operations end with an error. The close error is ignored because nothing is left to do with
    // the socket.
    std::visit([&](auto& stream) { beast::get_lowest_layer(stream).socket().close(ignored); }, stream_);
  }

 public:
  // Set by the coroutine and read by remoteLogin only after spawnAndWait has returned.
  bool statusFailure_ = false;

 private:
  std::shared_ptr<asio::ssl::context> tls_;
  using Stream = std::variant<beast::tcp_stream, beast::ssl_stream<beast::tcp_stream>>;
  static Stream makeStream(const asio::strand<asio::any_io_executor>& strand, asio::ssl::context* tls) {
    // A null context selects the plain stream; the alternative chosen here stays for the life of
    // the exchange.
    if (tls) return Stream(std::in_place_type<beast::ssl_stream<beast::tcp_stream>>, strand, *tls);
    return Stream(std::in_place_type<beast::tcp_stream>, strand);
  }
  Stream stream_;
};

}  // namespace

Result<std::string> remoteLogin(const asio::any_io_executor& executor, const boost::urls::url_view& address,
                                const RemoteConfig& config, const EnvLookup& env, std::chrono::milliseconds limit,
                                const std::shared_ptr<StopChannel>& stop) {
  // Built from the redacted address, so a password in the URL does not get into the error texts
  // below.
  const std::string shown = "post " + redactedAddress(address) + ": ";
  const std::string_view scheme = address.scheme();
  if (scheme != "http" && scheme != "https") {
    return fail(shown + "unsupported protocol scheme \"" + std::string(scheme) + "\"");
  }
  auto route = routeTo(address, env);
  if (!route) return fail(shown + route.error());
  std::shared_ptr<asio::ssl::context> tls;
  if (route->tls) {
    auto context = makeTlsClientContext();
    if (!context) return fail(shown + context.error());
    tls = *context;
  }

  http::request<http::string_body> request{
      http::verb::post, address.encoded_target().empty() ? std::string("/") : std::string(address.encoded_target()),
      11};
  request.set(http::field::host, address.encoded_host_and_port());
  request.set(http::field::user_agent, std::string("Brenn-Tavenly-Client/") + kVersion);
  request.set(http::field::content_type, "application/json");
  request.body() = loginBody(config);
  // Derives Content-Length from the body, so it must come after the body is set.
  request.prepare_payload();

  auto exchange = std::make_shared<LoginExchange>(executor, tls);
  Result<std::string> body = [&] {
    // The watch lives only inside this lambda, so it is gone before the result is examined. The
    // route and request are moved into the coroutine and must not be used afterwards.
    auto watch = exchange->watchStop(stop);
    return spawnAndWait(exchange->strand(), exchange->run(std::move(*route), std::move(request), limit));
  }();
  if (!body) return fail(exchange->statusFailure_ ? body.error() : shown + body.error());
  auto token = decodeLoginToken(*body);
  if (!token) return fail(token.error());
  // isBlank only tests the token; one with surrounding spaces is returned unchanged.
  if (isBlank(*token)) return fail("login failed: empty token");
  return token;
}

}  // namespace tavenly
