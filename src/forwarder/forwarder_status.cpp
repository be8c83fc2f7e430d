/*
 * Turns the forwarder's status into JSON; boost::json::object keeps insertion order, so the
 * emplace calls fix the key order.
 */
#include "forwarder/forwarder_status.h"

namespace tavenly {

boost::json::object forwarderStatusToJson(const RemoteForwarderStatus& status) {
  boost::json::object object;
  object.emplace("connected", status.connected);
  object.emplace("lastError", status.lastError);
  object.emplace("lastChange", status.lastChange);
  object.emplace("autoReconnect", status.autoReconnect);
  return object;
}

}  // namespace tavenly
