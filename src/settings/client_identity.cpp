/*
 * Fills settings with the default identity; the check for an empty ID keeps a stored
 * RemoteClientID from being wiped.
 */
#include "settings/client_identity.h"

namespace tavenly {

void applyDefaultClientIdentity(AppSettings& settings, const IdentitySources& sources) {
  ClientIdentity identity = defaultClientIdentity(sources);
  if (!identity.clientID.empty()) settings.RemoteClientID = std::move(identity.clientID);
  if (settings.RemoteClientName.empty()) settings.RemoteClientName = std::move(identity.clientName);
}

}  // namespace tavenly
