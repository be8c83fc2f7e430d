#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/url/url_view.hpp>
#include <chrono>
#include <memory>
#include <string>

#include "common/result.h"
#include "forwarder/stop_channel.h"
#include "platform/environment.h"

namespace tavenly {

// The established WebSocket connection to the cloud print server. Reads happen on one thread
// at a time; writes may come from several threads and are serialised; close() may come from
// any thread.
class WsLink {
 public:
  virtual ~WsLink() = default;

  // Returns the next data message (text or binary), waiting at most the read limit, which
  // every pong renews. Fails with "ws read failed: %s": "no message or pong for %s", "message
  // too big" (the server is sent close 1009 first), "closed by server with code %d" (the close
  // is answered with the same code), "connection closed" after close(), or the network error.
  virtual Result<std::string> read() = 0;

  // Writes `text` as one text message within the write limit. A write that passes the limit
  // cuts the connection. Fails with "ws write failed: %s".
  virtual Status writeText(const std::string& text) = 0;

  // Starts sending a ping with the payload "ping" every ping interval until close(); a ping
  // that fails or does not get out is ignored.
  virtual void startPings() = 0;

  // Closes the network connection at once, without a closing handshake; reads and writes in
  // progress fail. Closing again does nothing.
  virtual void close() = 0;
};

// What the WebSocket dial sends and how long its waits may take.
struct WsDialOptions {
  std::string token;       // "Authorization: Bearer <token>"
  std::string clientID;    // "X-Client-Id"
  std::string clientName;  // "X-Client-Name", left out when empty
  std::chrono::milliseconds dialLimit{45000};
  std::chrono::milliseconds readLimit{70000};
  std::chrono::milliseconds writeLimit{5000};
  std::chrono::milliseconds pingInterval{20000};
  size_t messageLimit = 8 * 1024 * 1024;
};

// Opens the WebSocket connection to `address` (ws or wss, through the proxy the environment
// names): TCP, proxy tunnel, TLS and the opening handshake, all within the dial limit; stops
// at once when `stop` closes. Blocks the calling thread, which must not be an I/O thread.
// Fails, before any network traffic, for another scheme or an address with user information;
// otherwise with the step's error, "timed out after %s", "stopped", or
// "handshake declined with status %d".
Result<std::shared_ptr<WsLink>> dialWebSocket(const boost::asio::any_io_executor& executor,
                                              const boost::urls::url_view& address, const WsDialOptions& options,
                                              const EnvLookup& env, const std::shared_ptr<StopChannel>& stop);

}  // namespace tavenly
