#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/json/value.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/result.h"

namespace tavenly::testing {

// A certificate for "localhost" and 127.0.0.1 made with the openssl tool at run time.
struct TestCertificate {
  std::filesystem::path certFile;
  std::filesystem::path keyFile;
};

// Writes a fresh self-signed certificate and key into `dir`. Fails with the tool's error.
Result<TestCertificate> makeTestCertificate(const std::filesystem::path& dir);

// What the fake server saw of one login request.
struct SeenLogin {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// How the fake server answers a login.
struct LoginReply {
  unsigned status = 200;
  std::string body = R"({"token":"tok-123"})";
  std::string location;  // sent as Location when not empty
};

// One WebSocket connection accepted by the fake server. Messages from the forwarder queue up;
// the test takes them with next().
class FakeSession {
 public:
  virtual ~FakeSession() = default;

  // Headers of the opening request, names in lower case; headerLines keeps every line in
  // order, repeated names included.
  std::map<std::string, std::string> headers;
  std::vector<std::pair<std::string, std::string>> headerLines;

  // Returns the next message from the forwarder; or fails with "closed CODE" when the
  // forwarder sent a close frame, "ended" when the connection ended without one, or
  // "timeout" when nothing came within `limit`.
  Result<std::string> next(std::chrono::milliseconds limit = std::chrono::seconds(10));

  // Returns the next message parsed as JSON (failing like next, or with "not json").
  Result<boost::json::value> nextJson(std::chrono::milliseconds limit = std::chrono::seconds(10));

  // Returns the next message whose "cmd" is `cmd`, skipping others (periodic reports).
  Result<boost::json::value> nextWithCmd(const std::string& cmd,
                                         std::chrono::milliseconds limit = std::chrono::seconds(10));

  // Skips messages until the connection ends and returns how ("closed CODE", "ended"), or
  // "timeout" when it is still open after `limit`.
  std::string waitForEnd(std::chrono::milliseconds limit = std::chrono::seconds(10));

  // Returns the payloads of the pings and pongs received so far.
  std::vector<std::string> pingsReceived() const;
  std::vector<std::string> pongsReceived() const;

  // Sends a message (text or binary); sends a ping; sends a close frame with `code`.
  virtual void send(const std::string& message, bool binary = false) = 0;
  virtual void ping(const std::string& payload) = 0;
  virtual void closeWith(uint16_t code) = 0;
  // Drops the TCP connection without a closing handshake.
  virtual void drop() = 0;
  // Reads at most one more piece of a message and then nothing, like a server that hangs: what
  // the forwarder writes next piles up until its writes get stuck.
  virtual void stopReading() = 0;

 protected:
  void push(std::string entry);
  void recordControl(bool ping, std::string payload);

  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::deque<std::string> queue_;  // messages; "\x01closed CODE" and "\x01ended" mark the end
  std::vector<std::string> pings_;
  std::vector<std::string> pongs_;
};

// An in-process cloud print server on loopback: the login at any path that is not the
// WebSocket path, the WebSocket at "/ws/client"; plain or TLS.
class FakeCloudServer {
 public:
  // Starts on a free loopback port; with `certificate`, it speaks TLS only.
  explicit FakeCloudServer(std::optional<TestCertificate> certificate = std::nullopt);
  ~FakeCloudServer();
  FakeCloudServer(const FakeCloudServer&) = delete;
  FakeCloudServer& operator=(const FakeCloudServer&) = delete;

  uint16_t port() const { return port_; }

  // Returns "http://HOST:PORT" (https with TLS).
  std::string baseURL(const std::string& host = "127.0.0.1") const;

  void setLoginReply(LoginReply reply);
  // When set, a login request is read and then never answered.
  void setLoginSilent(bool silent);

  std::vector<SeenLogin> logins() const;
  // Returns the arrival times of login requests.
  std::vector<std::chrono::steady_clock::time_point> loginTimes() const;
  // Waits until at least `count` logins arrived; returns whether they did within `limit`.
  bool waitForLogins(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

  // Returns the next WebSocket session not handed out yet, waiting at most `limit`.
  std::shared_ptr<FakeSession> nextSession(std::chrono::milliseconds limit = std::chrono::seconds(10));
  size_t sessionCount() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  uint16_t port_ = 0;
};

// A TCP server that accepts connections and never reads or writes: a server that hangs.
class SilentServer {
 public:
  SilentServer();
  ~SilentServer();
  uint16_t port() const { return port_; }
  size_t accepted() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  uint16_t port_ = 0;
};

// An HTTP CONNECT proxy on loopback. It tunnels to the host and port it is asked for, except
// that names in `aliases` ("cloud.example.test") are sent to 127.0.0.1.
class ConnectProxy {
 public:
  explicit ConnectProxy(std::vector<std::string> aliases = {});
  ~ConnectProxy();
  uint16_t port() const { return port_; }

  // The CONNECT targets asked for and the Proxy-Authorization headers seen, in order.
  std::vector<std::string> targets() const;
  std::vector<std::string> authorizations() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  uint16_t port_ = 0;
};

}  // namespace tavenly::testing
