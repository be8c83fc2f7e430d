#pragma once

#include <gio/gio.h>

#include <string>

#include "common/result.h"

namespace tavenly::testing {

// Returns the message of `error` (or "unknown error" when null) and frees it.
std::string takeGError(GError* error);

// Returns a new connection to the message bus at `address` (a reference the caller unrefs);
// fails with the bus error. The connection's callbacks run on the calling thread's default
// main context.
Result<GDBusConnection*> connectToBus(const std::string& address);

}  // namespace tavenly::testing
