#pragma once

namespace tavenly {

// Prepares the process so that a later waitForStopSignal() receives SIGINT and SIGTERM (Ctrl+C
// and console close on Windows). Call it first in main, before any thread starts, so that every
// thread inherits the blocked signals and only the waiter sees them.
void blockStopSignals();

// Blocks until the process is asked to stop; returns the signal's number.
int waitForStopSignal();

// Asks the process to stop as a stop signal would: waitForStopSignal() returns. Safe from any
// thread.
void requestStop();

}  // namespace tavenly
