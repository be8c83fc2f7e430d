#pragma once

#include <boost/json/value.hpp>
#include <chrono>
#include <cstdint>
#include <string>

#include "common/result.h"

namespace tavenly::testing {

// A W3C WebDriver session on a WebKitWebDriver server at 127.0.0.1:port, driving the program
// that the server starts (the program must allow automation).
class WebDriverSession {
 public:
  // Starts a session whose browser is `program` run with `args` (a JSON array of texts). Fails
  // with the server's error when the program did not start or refused the session.
  static Result<WebDriverSession> start(uint16_t port, const std::string& program, const boost::json::array& args);

  // Runs `script` (a function body) in the page; returns its JSON result or the error.
  Result<boost::json::value> execute(const std::string& script);

  // Runs `script` until it returns true or `limit` passes; returns whether it did.
  bool waitUntil(const std::string& script, std::chrono::seconds limit = std::chrono::seconds(30));

  // Ends the session (the server then ends the program if it still runs).
  void end();

 private:
  WebDriverSession(uint16_t port, std::string id) : port_(port), id_(std::move(id)) {}
  Result<boost::json::value> command(const std::string& method, const std::string& path, const std::string& body,
                                     std::chrono::seconds limit = std::chrono::seconds(30));

  uint16_t port_;
  std::string id_;
};

}  // namespace tavenly::testing
