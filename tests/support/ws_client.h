#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/json/value.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "common/result.h"

namespace tavenly::testing {

// A blocking WebSocket client for tests. Every read gives up after a generous safety limit so
// a broken server fails the test instead of hanging it.
class WsTestClient {
 public:
  // Connects to 127.0.0.1:port and upgrades at `target`, sending `origin` as the Origin header
  // as a browser would (none when empty). Fails with "http NNN" when the server answers the
  // handshake with an HTTP status, or with the connection error.
  static Result<std::unique_ptr<WsTestClient>> connect(uint16_t port, const std::string& target = "/ws",
                                                       const std::string& origin = "");

  // Sends one text message; returns false when the connection is gone.
  bool send(const std::string& text);

  // Returns the next message, or an error: "closed CODE" when the server closed with a close
  // message, or the connection error ("end of stream" and the like).
  Result<std::string> read(std::chrono::seconds limit = std::chrono::seconds(30));

  // Returns the next message parsed as JSON (the trailing line feed is allowed).
  Result<boost::json::value> readJson(std::chrono::seconds limit = std::chrono::seconds(30));

  // Sends a close message with `code` and waits for the server's answer.
  void close(uint16_t code = 1000);

  // The underlying stream, for tests that need raw access.
  boost::beast::websocket::stream<boost::beast::tcp_stream>& stream() { return ws_; }

 private:
  WsTestClient();

  boost::asio::io_context ioc_;
  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
};

// Sends "GET target" to 127.0.0.1:port and returns the status code, or the connection error.
Result<int> httpGetStatus(uint16_t port, const std::string& target);

}  // namespace tavenly::testing
