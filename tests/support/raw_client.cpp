#include "support/raw_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <optional>

namespace tavenly::testing {

namespace asio = boost::asio;
using asio::ip::tcp;

// Asio rather than plain sockets, so the same client runs on Linux and, cross-built, under Wine.
struct RawClient::Socket {
  asio::io_context io;
  tcp::socket socket{io};
  bool connected = false;
};

RawClient::RawClient(uint16_t port) : socket_(std::make_unique<Socket>()) {
  boost::system::error_code error;
  socket_->socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), error);
  socket_->connected = !error;
}

RawClient::~RawClient() = default;

bool RawClient::connected() const { return socket_->connected; }

bool RawClient::send(const std::string& bytes) {
  boost::system::error_code error;
  asio::write(socket_->socket, asio::buffer(bytes), error);
  return !error;
}

bool RawClient::readSome(std::string& got, std::chrono::steady_clock::time_point deadline, bool& timedOut) {
  char buffer[4096];
  std::optional<boost::system::error_code> outcome;
  size_t read = 0;
  socket_->socket.async_read_some(asio::buffer(buffer), [&](boost::system::error_code error, size_t n) {
    outcome = error;
    read = n;
  });
  socket_->io.restart();
  socket_->io.run_until(deadline);
  timedOut = !outcome.has_value();
  if (timedOut) {
    // The read may still complete with data while it is being cancelled: that data counts.
    socket_->socket.cancel();
    socket_->io.restart();
    socket_->io.run();
  }
  got.append(buffer, read);
  return outcome && (!*outcome || *outcome == asio::error::operation_aborted);
}

std::string RawClient::readUntil(const std::string& text, std::chrono::milliseconds limit) {
  return readUntilEither(text, text, limit);
}

std::string RawClient::readUntilEither(const std::string& first, const std::string& second,
                                       std::chrono::milliseconds limit) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool timedOut = false;
  while (got.find(first) == std::string::npos && got.find(second) == std::string::npos) {
    if (!readSome(got, deadline, timedOut) || timedOut) break;
  }
  return got;
}

bool RawClient::closedWithin(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string ignored;
  bool timedOut = false;
  for (;;) {
    if (!readSome(ignored, deadline, timedOut)) return true;
    if (timedOut) return false;
    ignored.clear();
  }
}

std::string upgradeRequest(const std::string& target, const std::string& extraHeaders) {
  return "GET " + target +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
         extraHeaders + "\r\n";
}

std::string clientFrame(int opcode, const std::string& payload) {
  std::string frame;
  frame.push_back(static_cast<char>(0x80 | opcode));
  if (payload.size() < 126) {
    frame.push_back(static_cast<char>(0x80 | payload.size()));
  } else if (payload.size() < 65536) {
    frame.push_back(static_cast<char>(0x80 | 126));
    frame.push_back(static_cast<char>(payload.size() >> 8));
    frame.push_back(static_cast<char>(payload.size() & 0xFF));
  } else {
    frame.push_back(static_cast<char>(0x80 | 127));
    for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((payload.size() >> shift) & 0xFF));
  }
  frame.append(4, '\0');  // a zero mask key leaves the payload as it is
  return frame + payload;
}

}  // namespace tavenly::testing
