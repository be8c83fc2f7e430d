/*
 * Wraps two GLib calls so that errors become strings and connections become Results.
 */
#include "bus_connection.h"

namespace tavenly::testing {

std::string takeGError(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return text;
}

Result<GDBusConnection*> connectToBus(const std::string& address) {
  GError* error = nullptr;
  // The message bus flag makes GLib register with the bus and get a unique name, which calls to
  // other bus names rely on.
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (connection == nullptr) return fail(takeGError(error));
  return connection;
}

}  // namespace tavenly::testing
