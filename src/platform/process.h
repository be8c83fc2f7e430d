#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"

namespace tavenly {

// What a finished child process left behind.
struct ProcessOutput {
  int exitCode = 0;            // on Linux 128 + the signal number for a child killed by a signal
  std::string standardOutput;  // raw bytes, not decoded
  std::string standardError;   // raw bytes, kept apart; goes into no message
};

// Extra settings of one child process.
struct ProcessOptions {
  // Variables set for this child alone, on top of the inherited environment: the way outside
  // data (a printer name) reaches a script as data, never as part of its text.
  std::vector<std::pair<std::string, std::string>> extraEnvironment;
};

// Runs `program` (a bare name is looked up on PATH, with the executable extensions on Windows)
// with each of `args` passed as exactly one argument and no command interpreter in between,
// its window hidden, standard input from the null device, environment and working directory
// inherited. Waits for the end and returns the exit code and the collected output. Fails when
// the program cannot be found or started; a non-zero exit code is not a failure here.
Result<ProcessOutput> runProcess(const std::string& program, const std::vector<std::string>& args);

// The same, with extra settings for the child.
Result<ProcessOutput> runProcess(const std::string& program, const std::vector<std::string>& args,
                                 const ProcessOptions& options);

// A child process started without waiting; its output goes to the null device.
class ChildProcess {
 public:
  // A child never waited for is ended by force and reaped, unless leaveRunning() was called.
  virtual ~ChildProcess() = default;

  // Waits for the end and returns the exit code. Fails only when the wait itself fails.
  virtual Result<int> wait() = 0;

  // Waits at most `limit`: returns the exit code once the child has ended, an empty optional
  // while it still runs. Fails only when the wait itself fails.
  virtual Result<std::optional<int>> waitFor(std::chrono::milliseconds limit) = 0;

  // Lets the child outlive this object: going away no longer ends it (a printing program
  // still at work when the program exits keeps printing).
  virtual void leaveRunning() = 0;

  // Ends the child by force, if it still runs; a pending or later wait() then returns. Safe to
  // call from another thread than the one waiting.
  virtual void terminate() = 0;
};

// Starts `program` as runProcess does but returns at once. Fails when it cannot be found or started.
Result<std::unique_ptr<ChildProcess>> startProcess(const std::string& program, const std::vector<std::string>& args,
                                                   const ProcessOptions& options = {});

// Returns the Windows command line for `args` by the standard quoting rules (arguments with
// blanks, tabs or quotes are quoted; quotes and the backslashes before them are escaped).
std::string buildWindowsCommandLine(const std::vector<std::string>& args);

// Returns `message` for a finished child: empty for exit code 0, else "exit status <code>".
std::string exitStatusText(int exitCode);

}  // namespace tavenly
