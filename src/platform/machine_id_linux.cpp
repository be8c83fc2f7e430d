#include "platform/machine_id.h"

namespace tavenly {

Result<std::string> readMachineGuid() {
  return readFirstMachineIdFile({"/etc/machine-id", "/var/lib/dbus/machine-id"});
}

}  // namespace tavenly
