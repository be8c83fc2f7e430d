#pragma once

#include <cstdint>
#include <optional>

namespace tavenly {

// What the command line changes for one headless run; settings.json is never written with it.
struct HeadlessOptions {
  std::optional<uint16_t> serverPort;  // the endpoint's port instead of the saved one
};

// Runs the print bridge without a window: starts the endpoint with the saved port (or the one
// in `options`) and key, echoes every event log line to standard output, and on SIGINT or
// SIGTERM stops the endpoint and returns. Returns the process exit status: 0 after a stop, 1
// when it cannot serve (another instance runs for this user and data directory, or the
// endpoint did not start), so that a service manager sees the failure.
int runHeadless(const HeadlessOptions& options = {});

}  // namespace tavenly
