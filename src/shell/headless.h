#pragma once

namespace tavenly {

// Runs the print bridge without a window: starts the endpoint with the saved port and key,
// echoes every event log line to standard output, and on SIGINT or SIGTERM stops the endpoint
// and returns. Returns the process exit status (0, also when the endpoint could not start).
int runHeadless();

}  // namespace tavenly
