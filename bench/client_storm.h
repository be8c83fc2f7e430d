/*
 * Puts a burst of connections on a server at the local host by chaining connect, handshake and
 * first read for each client as callbacks on one io_context. Each chain ends in exactly one of two
 * counters, and clients that connected stay open until the object is destroyed, so a caller can
 * measure the server under load after run returns.
 */
#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <memory>
#include <string>
#include <vector>

namespace tavenly::bench {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

// Opens `count` WebSocket clients at once on one thread and waits for every greeting.
struct ClientStorm {
  // Declared first so that it is destroyed last: the streams below are bound to it.
  asio::io_context ioc;
  std::vector<std::unique_ptr<websocket::stream<beast::tcp_stream>>> clients;
  std::vector<beast::flat_buffer> buffers;
  std::atomic<int> greeted{0}, failed{0};

  void run(uint16_t port, int count) {
    const asio::ip::tcp::endpoint target(asio::ip::make_address("127.0.0.1"), port);
    // Sized before the loop because the callbacks keep references to elements, which later growth
    // would move.
    buffers.resize(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      clients.push_back(std::make_unique<websocket::stream<beast::tcp_stream>>(ioc));
      auto& ws = *clients.back();
      auto& buffer = buffers[static_cast<size_t>(i)];
      beast::get_lowest_layer(ws).async_connect(target, [this, &ws, &buffer, port](beast::error_code ec) {
        if (ec) return void(++failed);
        ws.async_handshake("127.0.0.1:" + std::to_string(port), "/ws", [this, &ws, &buffer](beast::error_code ec2) {
          if (ec2) return void(++failed);
          ws.async_read(buffer, [this](beast::error_code ec3, size_t) { ++(ec3 ? failed : greeted); });
        });
      });
    }
    // Returns when no callback is pending; greeted plus failed then equals count.
    ioc.run();
  }
};

}  // namespace tavenly::bench
