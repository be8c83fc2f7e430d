#pragma once

#include <boost/json/object.hpp>
#include <cstdint>
#include <string>

namespace tavenly {

// The forwarder's state as the control service reports it ("connected", "lastError",
// "lastChange" in Unix seconds, "autoReconnect").
struct RemoteForwarderStatus {
  bool connected = false;
  std::string lastError;
  int64_t lastChange = 0;
  bool autoReconnect = false;
};

// Returns the status as a JSON object with its four keys in the order above.
boost::json::object forwarderStatusToJson(const RemoteForwarderStatus& status);

}  // namespace tavenly
