/*
 * Holds the parts of the raw client that need no system calls of their own, plus builders for the
 * bytes it sends. The read loops alternate waitReadable, which bounds the wait, with receiveSome,
 * which takes what has arrived; both are implemented per platform. Each loop works against one
 * fixed deadline, so a peer that trickles bytes cannot extend it.
 */
#include "support/raw_client.h"

#include <chrono>

namespace tavenly::testing {

std::string RawClient::readUntil(const std::string& text, std::chrono::milliseconds limit) {
  return readUntilEither(text, text, limit);
}

std::string RawClient::readUntilEither(const std::string& first, const std::string& second,
                                       std::chrono::milliseconds limit) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The search covers all bytes gathered so far, so a text split over two reads is still found.
  // Bytes after the match are returned too and will not be seen by a later read.
  while (got.find(first) == std::string::npos && got.find(second) == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !waitReadable(left)) break;
    char buffer[4096];
    const long n = receiveSome(buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

bool RawClient::closedWithin(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !waitReadable(left)) return false;
    char buffer[4096];
    // Data that arrives before the end is dropped, and the loop goes on. Zero is an orderly end
    // and a negative count a failure such as a reset; both count as closed.
    if (receiveSome(buffer, sizeof buffer) <= 0) return true;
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
  // The top bit marks the final fragment: opcode 1 gives 0x81.
  frame.push_back(static_cast<char>(0x80 | opcode));
  // The length takes the shortest of three forms, high byte first, always with the mask bit set. A
  // payload of 5 bytes gives 0x85; one of 300 gives 0xFE 0x01 0x2C.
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
