/*
 * A failed file read is returned unchanged; otherwise the raw id goes through appSpecificMachineId
 * first.
 */
#include "platform/machine_id.h"

namespace tavenly {

Result<std::string> readMachineGuid() {
  auto raw = readFirstMachineIdFile({"/etc/machine-id", "/var/lib/dbus/machine-id"});
  if (!raw) return raw;
  return appSpecificMachineId(*raw, kClientIdApplicationId);
}

}  // namespace tavenly
