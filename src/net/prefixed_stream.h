#pragma once

#include <boost/asio/append.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <string>
#include <utility>

namespace tavenly {

// A TCP stream that first hands out bytes already read from it. An HTTP request is read in
// pieces, and the last piece may hold the start of what follows (a client's first WebSocket
// frame sent right behind its handshake); those bytes are replayed before the socket is read.
class PrefixedStream {
 public:
  using executor_type = boost::beast::tcp_stream::executor_type;
  using next_layer_type = boost::beast::tcp_stream;

  PrefixedStream(boost::beast::tcp_stream stream, std::string prefix)
      : next_(std::move(stream)), prefix_(std::move(prefix)) {}

  executor_type get_executor() noexcept { return next_.get_executor(); }
  next_layer_type& next_layer() noexcept { return next_; }
  const next_layer_type& next_layer() const noexcept { return next_; }

  template <class MutableBufferSequence, class ReadHandler>
  auto async_read_some(const MutableBufferSequence& buffers, ReadHandler&& handler) {
    return boost::asio::async_initiate<ReadHandler, void(boost::system::error_code, std::size_t)>(
        [this](auto&& completion, const MutableBufferSequence& target) {
          if (offset_ < prefix_.size()) {
            const std::size_t n = boost::asio::buffer_copy(
                target, boost::asio::buffer(prefix_.data() + offset_, prefix_.size() - offset_));
            offset_ += n;
            if (offset_ == prefix_.size()) std::string().swap(prefix_), offset_ = 0;
            // Completions never run inside the initiating call.
            boost::asio::post(next_.get_executor(),
                              boost::asio::append(std::move(completion), boost::system::error_code(), n));
            return;
          }
          next_.async_read_some(target, std::move(completion));
        },
        handler, buffers);
  }

  template <class ConstBufferSequence, class WriteHandler>
  auto async_write_some(const ConstBufferSequence& buffers, WriteHandler&& handler) {
    return next_.async_write_some(buffers, std::forward<WriteHandler>(handler));
  }

 private:
  boost::beast::tcp_stream next_;
  std::string prefix_;
  std::size_t offset_ = 0;
};

// The WebSocket closing handshake ends the TCP connection beneath.
inline void teardown(boost::beast::role_type role, PrefixedStream& stream, boost::system::error_code& ec) {
  using boost::beast::websocket::teardown;
  teardown(role, stream.next_layer(), ec);
}

template <class TeardownHandler>
void async_teardown(boost::beast::role_type role, PrefixedStream& stream, TeardownHandler&& handler) {
  using boost::beast::websocket::async_teardown;
  async_teardown(role, stream.next_layer(), std::forward<TeardownHandler>(handler));
}

}  // namespace tavenly
