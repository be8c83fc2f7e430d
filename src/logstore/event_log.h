#pragma once

#include <functional>
#include <string>

#include "common/log_sink.h"
#include "logstore/log_store.h"

namespace tavenly {

// Receives an event line that could not be written to the log file.
using FallbackWriter = std::function<void(const std::string& line)>;

// Writes `line` to standard error the way a plain process logger does: the local date and
// time "YYYY/MM/DD HH:MM:SS " in front, a line break behind, in one write.
void writeToStandardError(const std::string& line);

// The event log every subsystem reports to: "[HH:MM:SS] message" appended to the day's file,
// then the message alone handed to the installed callback. When the file cannot be written
// the line goes to the fallback writer (standard error) and the callback is not called.
class EventLog {
 public:
  explicit EventLog(LogStore& store, FallbackWriter fallback = writeToStandardError);

  // Installs the callback that receives each message that reached the file. Not locked:
  // install it before other threads log.
  void setCallback(LogSink callback) { callback_ = std::move(callback); }

  // Logs one event; never fails. Safe to call from any thread.
  void Log(const std::string& message);

 private:
  LogStore& store_;
  FallbackWriter fallback_;
  LogSink callback_;
};

}  // namespace tavenly
