/*
 * Wraps Beast's synchronous WebSocket calls for tests and turns their error codes into short texts
 * that a test can compare. connect() opens the TCP connection, tunes the stream and upgrades it,
 * handing out a client only when all of that worked. send, read and close then use that one
 * stream, and readJson builds on read. httpGetStatus is separate: it makes a single plain HTTP
 * request on a connection of its own.
 */
#include "support/ws_client.h"

#include <boost/asio/connect.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/json/parse.hpp>

namespace tavenly::testing {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

// The stream refers to ioc_, which is declared first and so is built before ws_ and destroyed
// after it.
WsTestClient::WsTestClient() : ws_(ioc_) {}

Result<std::unique_ptr<WsTestClient>> WsTestClient::connect(uint16_t port, const std::string& target,
                                                            const std::string& origin) {
  // The constructor is private, which rules out make_unique. The client lives on the heap because
  // ws_ is tied to the ioc_ beside it and the object must not move.
  std::unique_ptr<WsTestClient> client(new WsTestClient());
  auto& lowest = beast::get_lowest_layer(client->ws_);
  lowest.expires_after(std::chrono::seconds(30));
  boost::system::error_code ec;
  lowest.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
  if (ec) return fail("connect: " + ec.message());
  websocket::response_type response;
  // Zero lifts Beast's limit on the size of an incoming message.
  client->ws_.read_message_max(0);
  // Browsers hand large messages to the socket in big pieces; Beast's 4 KiB default would make
  // the client, not the server, the slow end of a 20 MB job.
  client->ws_.write_buffer_bytes(1 << 20);
  // The decorator runs while Beast builds the upgrade request, so it has to be set before the
  // handshake. The lambda holds its own copy of the origin.
  if (!origin.empty()) {
    client->ws_.set_option(websocket::stream_base::decorator(
        [origin](websocket::request_type& request) { request.set(http::field::origin, origin); }));
  }
  client->ws_.handshake(response, "127.0.0.1:" + std::to_string(port), target, ec);
  if (ec) {
    // A server that refuses the upgrade answers with an ordinary status instead of 101, so a
    // refusal with 403 becomes "http 403".
    if (response.result_int() != 0 && response.result() != http::status::switching_protocols) {
      return fail("http " + std::to_string(response.result_int()));
    }
    return fail("handshake: " + ec.message());
  }
  lowest.expires_never();
  return client;
}

bool WsTestClient::send(const std::string& text) {
  boost::system::error_code ec;
  // Marks the outgoing message as text rather than binary; the setting stays on the stream.
  ws_.text(true);
  beast::get_lowest_layer(ws_).expires_after(std::chrono::seconds(60));
  ws_.write(asio::buffer(text), ec);
  beast::get_lowest_layer(ws_).expires_never();
  return !ec;
}

Result<std::string> WsTestClient::read(std::chrono::seconds limit) {
  beast::flat_buffer buffer;
  boost::system::error_code ec;
  beast::get_lowest_layer(ws_).expires_after(limit);
  // Returns after one complete message, however many frames it came in. The buffer is new for each
  // call, so nothing of an earlier message is left in it.
  ws_.read(buffer, ec);
  beast::get_lowest_layer(ws_).expires_never();
  // Tested before the general case because a close message carries a code worth reporting: a
  // normal close with 1000 reads "closed 1000".
  if (ec == websocket::error::closed) return fail("closed " + std::to_string(ws_.reason().code));
  if (ec) return fail(ec.message());
  return beast::buffers_to_string(buffer.data());
}

Result<boost::json::value> WsTestClient::readJson(std::chrono::seconds limit) {
  auto text = read(limit);
  if (!text) return fail(text.error());
  boost::system::error_code ec;
  auto value = boost::json::parse(*text, ec);
  // The error carries the text itself, so a failed test shows what the server really sent.
  if (ec) return fail("not json: " + *text);
  return value;
}

void WsTestClient::close(uint16_t code) {
  boost::system::error_code ec;
  beast::get_lowest_layer(ws_).expires_after(std::chrono::seconds(10));
  // The error is dropped: the connection may already be gone, and the caller is done with it
  // either way.
  ws_.close(websocket::close_reason(code), ec);
}

Result<int> httpGetStatus(uint16_t port, const std::string& target) {
  asio::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.expires_after(std::chrono::seconds(30));
  boost::system::error_code ec;
  stream.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
  if (ec) return fail("connect: " + ec.message());
  // 11 is Beast's way of writing HTTP/1.1, a version that requires the Host header set below.
  http::request<http::empty_body> request(http::verb::get, target, 11);
  request.set(http::field::host, "127.0.0.1");
  http::write(stream, request, ec);
  if (ec) return fail("write: " + ec.message());
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(stream, buffer, response, ec);
  if (ec) return fail("read: " + ec.message());
  // Any status counts as success here, a 404 as well as a 200; errors are kept for connections
  // that broke.
  return static_cast<int>(response.result_int());
}

}  // namespace tavenly::testing
