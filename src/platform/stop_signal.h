#pragma once

namespace tavenly {

// Makes SIGINT and SIGTERM (Ctrl+C and console close on Windows) a request to stop that a later
// waitForStopSignal() receives, whichever thread the system delivers them to: a library thread
// that started before main and never blocked them takes them as well as any of ours. Call it
// first in main; calling it again does nothing.
void installStopSignalHandler();

// Blocks until the process is asked to stop (a stop signal or requestStop()); returns the
// signal's number (SIGTERM for requestStop()).
int waitForStopSignal();

// Returns how a user stops the program on this system, as the ready line tells it ("stop with
// ..."): the console's Ctrl+C everywhere, and the signal a service manager sends on Linux.
const char* howToStop();

// Asks the process to stop as a stop signal would: waitForStopSignal() returns. Safe from any
// thread.
void requestStop();

}  // namespace tavenly
