#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/json/value.hpp>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "net/connection_registry.h"
#include "net/http_session.h"
#include "net/json_reader.h"
#include "net/prefixed_stream.h"
#include "net/receive_budget.h"

namespace tavenly {

// Limits of one WebSocket connection.
struct WsLimits {
  size_t maxMessageBytes = size_t{256} * 1024 * 1024;  // close 1009 above this
  size_t maxQueuedMessages = 256;                      // a client that reads no answers is dropped
  size_t readPiece = 1024 * 1024;                      // bytes read (and parsed) at a time
  size_t budgetThreshold = 2 * 1024 * 1024;            // messages past this size take from the budget
  size_t budgetStep = 4 * 1024 * 1024;                 // in steps of this
  // Close 1009 once the value read holds more than parsedFactor times the message's bytes so
  // far plus parsedAllowance: a document is mostly one long text, about its own size once read,
  // while "[0,0,0,...]" would cost eight times its size.
  size_t parsedFactor = 2;
  size_t parsedAllowance = 64 * 1024;
  // A message once begun must be whole within messageTime plus one second per
  // messageBytesPerSecond received; a client that stops half way is dropped and frees its
  // memory. Between messages a client may stay idle as long as it likes.
  std::chrono::milliseconds messageTime{std::chrono::seconds(60)};
  size_t messageBytesPerSecond = 1024 * 1024;
};

// How a connection ended.
struct WsEnd {
  boost::system::error_code error;               // websocket::error::closed when the peer closed
  boost::beast::websocket::close_reason reason;  // the peer's close frame, when it sent one
};

// A server-side WebSocket that reads JSON messages. All of its work runs on its strand. A
// message is read in pieces and parsed as it arrives; the connection then waits until the
// owner calls resume(), so messages are handled strictly one after another. Answers and pushed
// messages go through a bounded queue, one write in flight at a time.
class WsConnection : public Closable, public std::enable_shared_from_this<WsConnection> {
 public:
  struct Handlers {
    std::function<void(boost::json::value message)> onMessage;  // on the strand
    std::function<void(const WsEnd& end)> onEnd;                // once, on the strand
    // On the strand, when a message turns out not to be JSON; `why` is the parser's reason.
    // The connection then closes with 1007 and that reason.
    std::function<void(const std::string& why)> onInvalid;
  };

  WsConnection(PrefixedStream stream, WsLimits limits, std::shared_ptr<ReceiveBudget> budget,
               std::shared_ptr<ConnectionRegistry> registry);

  // Answers the upgrade `request`, then calls `onAccepted` with the handshake's error (none on
  // success). Reading starts with the first resume().
  void accept(HttpRequest request, Handlers handlers, std::function<void(boost::system::error_code)> onAccepted);

  // Reads the next message. Safe from any thread.
  void resume();

  // Queues one text message. Safe from any thread; a full queue drops the connection.
  void send(std::string text);

  // Closes with 1007 (invalid payload) and `reason`, cut to what a close frame holds, once the
  // messages queued before it are written; nothing more is read. Safe from any thread.
  void refuseMessage(std::string reason);

  // Closes with `code` and `reason`, cut to what a close frame holds, once the messages queued
  // before it are written; nothing more is read. Safe from any thread.
  void closeWith(boost::beast::websocket::close_code code, std::string reason);

  // Closes the connection without a close frame; pending I/O fails and the end is reported.
  // Safe from any thread.
  void close() override;

 private:
  using Stream = boost::beast::websocket::stream<PrefixedStream>;

  void readPiece();
  void onPiece(boost::system::error_code ec);
  void writeNext();
  void refuse(boost::beast::websocket::close_reason reason);
  void refuseInvalid(const std::string& why);
  void end(boost::system::error_code ec);
  void releaseBudget();
  bool reserveFor(size_t bytes);
  void watchMessageTime();

  boost::asio::any_io_executor strand_;
  Stream ws_;
  WsLimits limits_;
  std::shared_ptr<ReceiveBudget> budget_;
  std::shared_ptr<ConnectionRegistry> registry_;
  uint64_t registryId_ = 0;
  Handlers handlers_;
  std::shared_ptr<HttpRequest> request_;
  boost::beast::flat_buffer buffer_;
  JsonReader reader_;
  size_t messageBytes_ = 0;
  size_t reserved_ = 0;
  boost::asio::steady_timer messageTimer_;
  std::chrono::steady_clock::time_point messageStart_;
  uint64_t messageNumber_ = 0;  // tells the timer whether the message it watches is still coming
  std::deque<std::string> queue_;
  std::optional<boost::beast::websocket::close_reason> closeAfterWrites_;
  bool closing_ = false;
  bool reading_ = false;
  bool ended_ = false;
};

}  // namespace tavenly
