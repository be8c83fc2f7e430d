#pragma once

#include <string>
#include <vector>

#include "common/result.h"

namespace tavenly {

// What a finished child process left behind.
struct ProcessOutput {
  int exitCode = 0;
  std::string standardOutput;  // raw bytes, not decoded
  std::string standardError;   // raw bytes, kept apart; goes into no message
};

// Runs `program` (a bare name is looked up on PATH, with the executable extensions on Windows)
// with each of `args` passed as exactly one argument and no command interpreter in between,
// its window hidden, standard input from the null device, environment and working directory
// inherited. Waits for the end and returns the exit code and the collected output. Fails when
// the program cannot be found or started; a non-zero exit code is not a failure here.
Result<ProcessOutput> runProcess(const std::string& program, const std::vector<std::string>& args);

// Returns the Windows command line for `args` by the standard quoting rules (arguments with
// blanks, tabs or quotes are quoted; quotes and the backslashes before them are escaped).
std::string buildWindowsCommandLine(const std::vector<std::string>& args);

}  // namespace tavenly
