#pragma once

#include <functional>
#include <string>

namespace tavenly {

// Where a component reports events: the bridge's event log in the program, a recorder in tests.
// Must be safe to call from several threads at once.
using LogSink = std::function<void(const std::string& message)>;

}  // namespace tavenly
