#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tavenly::testing {

// Runs the real program in the background with its standard output and error captured in a
// file, so a test can wait for a line and then signal it like a service manager would.
class ProgramRunner {
 public:
  // Starts `program` with `args`; `environment` entries are set on top of the test's own.
  ProgramRunner(const std::string& program, const std::vector<std::string>& args,
                const std::map<std::string, std::string>& environment, const std::filesystem::path& outputFile);
  ~ProgramRunner();  // kills the program if it still runs
  ProgramRunner(const ProgramRunner&) = delete;
  ProgramRunner& operator=(const ProgramRunner&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Returns everything the program has written so far.
  std::string output() const;

  // Waits until the output holds `text`; returns false when the program ended or the safety
  // limit passed first.
  bool waitForOutput(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(30));

  // Sends `signal` to the program.
  void signal(int signal);

  // Waits for the end and returns the exit status (128 + signal when killed), or nothing when
  // the program still runs after `limit`.
  std::optional<int> waitForExit(std::chrono::seconds limit = std::chrono::seconds(30));

 private:
  pid_t pid_ = -1;
  std::filesystem::path outputFile_;
  std::optional<int> exitStatus_;
};

// Returns the value of a variable the test runner exported (such as CUPS_SERVER); empty when unset.
std::string requiredEnv(const char* name);

}  // namespace tavenly::testing
