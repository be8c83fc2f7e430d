#pragma once

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/json/value.hpp>
#include <memory>
#include <optional>
#include <string>

namespace tavenly {

class EndpointServer;

// One client of the print endpoint, from its HTTP request to the end of its WebSocket. All of
// its I/O runs on its own strand; blocking work goes to the server's workers and the answer
// comes back to the strand, so its messages are answered strictly one after another.
class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(std::shared_ptr<EndpointServer> server, boost::asio::ip::tcp::socket socket);

  // Starts reading the HTTP request.
  void run();

  // Closes the connection from another thread (no close message is sent); the pending
  // read then fails and the session ends.
  void close();

 private:
  using Socket = boost::beast::tcp_stream;

  void readRequest();
  void onRequest(boost::system::error_code ec);
  bool admitted();
  void rejectHttp(unsigned status, std::string body);
  void onAccept(boost::system::error_code ec);
  void greet();
  void readMessage();
  void onMessage(boost::system::error_code ec);
  void dispatch(boost::json::value message);
  void send(std::string message);

  // Runs `work` on a worker, then `done` with its result on this session's strand.
  template <class Work, class Done>
  void runBlocking(Work work, Done done);

  void finish();
  void windUp();

  // Declared first so it is destroyed last: the socket below belongs to its io_context.
  std::shared_ptr<EndpointServer> server_;
  boost::beast::websocket::stream<Socket> ws_;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
  std::string peer_;
  std::string outgoing_;
  bool loopback_ = false;
  bool registered_ = false;
  std::atomic<bool> woundUp_{false};
};

}  // namespace tavenly
