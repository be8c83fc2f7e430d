#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include "common/result.h"

namespace tavenly::testing {

// One answer of an HTTP server as a test sees it: header names in lower case.
struct HttpReply {
  int status = 0;
  std::map<std::string, std::string> headers;
  std::string body;

  // Returns the header's value, empty when absent.
  std::string header(const std::string& lowerCaseName) const;
};

// One request to 127.0.0.1:port. `headers` are added as given; a Host header naming
// 127.0.0.1:port is sent unless `headers` has one. Fails with the connection error, or with
// "timeout" when no whole answer came within `limit`.
Result<HttpReply> httpCall(uint16_t port, const std::string& method, const std::string& target,
                           const std::map<std::string, std::string>& headers = {}, const std::string& body = "",
                           std::chrono::milliseconds limit = std::chrono::seconds(15));

}  // namespace tavenly::testing
