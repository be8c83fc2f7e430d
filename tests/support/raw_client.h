#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace tavenly::testing {

// A plain TCP client on 127.0.0.1 for tests that speak HTTP and WebSocket frames by hand.
class RawClient {
 public:
  explicit RawClient(uint16_t port);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return fd_ >= 0; }

  // Sends all of `bytes`; returns false on failure.
  bool send(const std::string& bytes);

  // Reads until `text` has arrived, the peer closed, or `limit` passed; returns all read so far.
  std::string readUntil(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(10));

  // The same, stopping at whichever of `first` and `second` arrives first.
  std::string readUntilEither(const std::string& first, const std::string& second,
                              std::chrono::milliseconds limit = std::chrono::seconds(10));

  // Returns whether the peer closed the connection within `limit` (end of stream or reset).
  bool closedWithin(std::chrono::milliseconds limit);

 private:
  // Waits until the socket has something to read (data or its end); false when `left` passed first.
  bool waitReadable(std::chrono::milliseconds left);
  // Reads what has arrived into `buffer`; returns the count, 0 at the end of the stream, less on failure.
  long receiveSome(char* buffer, size_t size);

  std::intptr_t fd_ = -1;  // the socket (a SOCKET on Windows)
};

// Returns the bytes of an HTTP upgrade request for `target` with `extraHeaders` (each "Name: value\r\n").
std::string upgradeRequest(const std::string& target, const std::string& extraHeaders = "");

// Returns a client frame (masked, final) with `opcode` (1 text, 2 binary, 8 close) and `payload`.
std::string clientFrame(int opcode, const std::string& payload);

}  // namespace tavenly::testing
