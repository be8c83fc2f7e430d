#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/local_time.h"
#include "platform/log_file.h"

namespace tavenly {

// Resolves the data directory; injected so tests can use a temporary folder or a failure.
using DataDirResolver = std::function<Result<std::filesystem::path>()>;

// What a read of the day's log gives: the lines (absent when the file could not be opened at
// all) and the error that ended the read, if any. A read that failed part way has both.
struct LogLines {
  std::optional<std::vector<std::string>> lines;
  Status error;
};

// Reads whole lines from `read` (returning 0 at the end) the way the day's log is read: lines
// trimmed, blank ones skipped, each cut to `maxLineBytes` at a UTF-8 boundary, newest first.
// When a read fails the lines so far come back in file order together with the error.
LogLines collectLogLines(const std::function<Result<size_t>(char* buffer, size_t size)>& read, size_t maxLineBytes);

// The daily log file: DATA/logs/YYYYMMDD.txt by the local date, one event a line. The file
// being written is kept open between lines (reopened when the day changes or the file was
// deleted); `logFileMu` serialises this process's appends, reads and clears, and each line is
// one write in append mode, so other processes' lines never interleave with ours.
class LogStore {
 public:
  // Longest line that a read returns; longer lines are cut at a UTF-8 character boundary.
  static constexpr size_t kMaxLineBytes = 64 * 1024;

  explicit LogStore(DataDirResolver dataDir, Clock clock = systemNow);

  // Returns DATA/logs, or the data directory's resolution error unchanged.
  Result<std::filesystem::path> logDirPath() const;

  // Returns the file of the local day of `when` (now by default), or the resolution error.
  Result<std::filesystem::path> logFilePath(std::optional<TimePoint> when = std::nullopt) const;

  // Makes sure the data directory (private), the log directory and today's file exist.
  // Never fails: a problem here shows up at the next append or read.
  void ensureLogDir() const;

  // Appends one line to the file of the day of `when` (now by default), adding a line feed
  // unless it ends with one. Fails with the resolution error or the system's reason for the
  // open (a symbolic link in the file's place is refused) or the write.
  Status appendLogLine(std::string line, std::optional<TimePoint> when = std::nullopt);

  // Returns today's lines (see collectLogLines). A missing file gives an empty list; an
  // unresolvable data directory or a file that cannot be opened gives no list and the error.
  LogLines readLogLines();

  // Deletes today's file; the next append or read recreates it. Failures are ignored.
  void clearLogFile();

  // Returns the injected clock's time, the one used for file names and log time stamps.
  TimePoint now() const { return clock_(); }

 private:
  DataDirResolver dataDir_;
  Clock clock_;
  std::mutex logFileMu;  // guards open_ and openPath_, and orders file access in this process
  std::optional<LogFile> open_;
  std::filesystem::path openPath_;
};

}  // namespace tavenly
