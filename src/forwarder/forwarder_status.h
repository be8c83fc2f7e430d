#pragma once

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

}  // namespace tavenly
