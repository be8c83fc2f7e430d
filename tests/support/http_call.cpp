/*
 * Performs one blocking HTTP/1.1 exchange over a fresh TCP connection and turns the response into
 * a plain reply. Connect, write and read each run to completion through the same small runner,
 * which leaves its outcome in a shared error code that is checked before the next step starts.
 */
#include "support/http_call.h"

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <cctype>

namespace tavenly::testing {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

// Matches case exactly: "Content-Type" finds nothing, because replies store "content-type".
std::string HttpReply::header(const std::string& lowerCaseName) const {
  const auto found = headers.find(lowerCaseName);
  return found == headers.end() ? std::string() : found->second;
}

Result<HttpReply> httpCall(uint16_t port, const std::string& method, const std::string& target,
                           const std::map<std::string, std::string>& headers, const std::string& body,
                           std::chrono::milliseconds limit) {
  // Asynchronous steps run one at a time: only those honour the stream's time limit, so a
  // server that never answers fails the call instead of holding the test.
  asio::io_context ioc;
  beast::tcp_stream stream(ioc);
  // Set once, so connecting, writing and reading share this one deadline instead of getting
  // `limit` each.
  stream.expires_after(limit);
  boost::system::error_code ec;
  const auto finish = [&](auto&& start) {
    start([&](boost::system::error_code result, auto&&...) { ec = result; });
    // A finished run() leaves the context stopped; without the restart, the next step's run()
    // would return at once.
    ioc.restart();
    ioc.run();
  };
  finish([&](auto done) {
    stream.async_connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), done);
  });
  if (ec == beast::error::timeout) return fail("timeout");
  if (ec) return fail(ec.message());

  http::request<http::string_body> request(http::string_to_verb(method), target, 11);
  // A verb Beast does not know, such as "FOO", maps to unknown, so its text is set separately.
  if (request.method() == http::verb::unknown) request.method_string(method);
  bool hasHost = false;
  for (const auto& [name, value] : headers) {
    request.set(name, value);
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    hasHost = hasHost || lower == "host";
  }
  if (!hasHost) request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  request.body() = body;
  // Must come after the body is assigned: Content-Length is derived from its size.
  request.prepare_payload();
  finish([&](auto done) { http::async_write(stream, request, done); });
  if (ec == beast::error::timeout) return fail("timeout");
  if (ec) return fail(ec.message());

  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  finish([&](auto done) { http::async_read(stream, buffer, response, done); });
  if (ec == beast::error::timeout) return fail("timeout");
  if (ec) return fail(ec.message());

  HttpReply reply;
  reply.status = static_cast<int>(response.result_int());
  for (const auto& field : response) {
    std::string name(field.name_string());
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    // A repeated header keeps its last value: of two Set-Cookie lines, the second remains.
    reply.headers[name] = std::string(field.value());
  }
  reply.body = std::move(response.body());
  // The result in `ec` is ignored, as the whole answer has already been read.
  stream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  return reply;
}

}  // namespace tavenly::testing
