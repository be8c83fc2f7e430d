#pragma once

#include "settings/app_settings.h"
#include "settings/device_id.h"

namespace tavenly {

// Puts the default client identity into `settings`: the derived client ID always replaces
// `RemoteClientID`; the computer name fills `RemoteClientName` only when it is empty (a name
// the user typed, even blanks only, stays). Never fails.
void applyDefaultClientIdentity(AppSettings& settings, const IdentitySources& sources = {});

}  // namespace tavenly
