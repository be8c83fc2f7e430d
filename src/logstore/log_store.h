#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/local_time.h"

namespace tavenly {

// Resolves the data directory; injected so tests can use a temporary folder or a failure.
using DataDirResolver = std::function<Result<std::filesystem::path>()>;

// The daily log file: DATA/logs/YYYYMMDD.txt by the local date at each call, one event a line.
// Every operation opens and closes the file; `logFileMu` serialises them within the process,
// and appends use one write in append mode so other processes' lines never interleave.
class LogStore {
 public:
  // Longest line that a read returns; longer lines are cut at a UTF-8 character boundary.
  static constexpr size_t kMaxLineBytes = 64 * 1024;

  explicit LogStore(DataDirResolver dataDir, Clock clock = systemNow);

  // Returns DATA/logs, or the data directory's resolution error unchanged.
  Result<std::filesystem::path> logDirPath() const;

  // Returns today's file DATA/logs/YYYYMMDD.txt, or the data directory's resolution error.
  Result<std::filesystem::path> logFilePath() const;

  // Makes sure the data directory (private), the log directory and today's file exist.
  // Never fails: a problem here shows up at the next append or read.
  void ensureLogDir() const;

  // Appends one line to today's file, adding a line feed unless it ends with one.
  // Fails with the resolution error or the system's reason for the open or write.
  Status appendLogLine(std::string line);

  // Returns today's lines, trimmed, blank ones skipped, newest first; each line cut to
  // kMaxLineBytes. A missing file gives an empty list. Fails (no list at all) when the data
  // directory cannot be resolved or the file cannot be opened or read.
  Result<std::vector<std::string>> readLogLines();

  // Deletes today's file; the next append or read recreates it. Failures are ignored.
  void clearLogFile();

  // Returns the injected clock's time, the one used for file names (and log time stamps).
  TimePoint now() const { return clock_(); }

 private:
  DataDirResolver dataDir_;
  Clock clock_;
  std::mutex logFileMu;
};

}  // namespace tavenly
