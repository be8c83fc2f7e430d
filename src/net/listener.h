#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "common/result.h"
#include "net/connection_slots.h"

namespace tavenly {

// Where a listener binds.
enum class ListenScope {
  everyInterface,  // the print endpoint: clients on other machines too
  loopbackOnly,    // local services: this machine only
};

// Receives each accepted connection with the request-phase slot it holds.
using AcceptHandler = std::function<void(boost::asio::ip::tcp::socket socket, ConnectionSlots::Slot slot)>;

// Accepts TCP connections and hands each one, on a strand of its own, to a handler. At most
// `slots` connections are in their request phase at once; beyond that new ones wait in the
// system's backlog. When the process runs out of descriptors the accept loop backs off (up to
// a second between tries) instead of spinning, and serves again once descriptors free up.
class Listener : public std::enable_shared_from_this<Listener> {
 public:
  // Binds `port` ("0": the system chooses) and listens. Returns the listener, not yet
  // accepting; fails with "listen tcp :PORT: bind: <reason>" (or socket: ...).
  static Result<std::shared_ptr<Listener>> open(boost::asio::any_io_executor executor, ListenScope scope, uint16_t port,
                                                std::shared_ptr<ConnectionSlots> slots, AcceptHandler handler);

  Listener(boost::asio::any_io_executor executor, std::shared_ptr<ConnectionSlots> slots, AcceptHandler handler);

  // Starts accepting. Call once.
  void start();

  // Closes the listening socket at once (the port is free when this returns) and ends the
  // accept loop. Safe from any thread, also twice.
  void close();

  // Returns the bound port.
  uint16_t port() const { return port_; }

 private:
  Status bind(ListenScope scope, uint16_t port);
  void acceptNext();
  void onAccept(boost::system::error_code ec, boost::asio::ip::tcp::socket socket, ConnectionSlots::Slot slot);
  void backOff();

  boost::asio::any_io_executor executor_;
  std::shared_ptr<ConnectionSlots> slots_;
  AcceptHandler handler_;
  uint16_t port_ = 0;

  std::mutex mutex_;  // guards the acceptor, the timer and closed_: they are touched from any thread
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer timer_;
  std::chrono::milliseconds backoff_{0};
  bool closed_ = false;
};

}  // namespace tavenly
