#pragma once

#include <functional>
#include <string>

#include "common/event_poster.h"
#include "common/log_sink.h"
#include "logstore/log_feed.h"
#include "logstore/log_store.h"

namespace tavenly {

// Receives an event line that could not be written to the log file.
using FallbackWriter = std::function<void(const std::string& line)>;

// Writes `line` to standard error the way a plain process logger does: the local date and
// time "YYYY/MM/DD HH:MM:SS " in front, a line break behind, in one write.
void writeToStandardError(const std::string& line);

// Returns `message` as one log line's text: line breaks at its end dropped, every control
// character (C0, DEL, C1, separators, bidirectional controls) inside it escaped, so no message
// can start a line of its own, and the whole cut to kMaxLogTextBytes with the shortened marker
// naming the message's size, so no message can fill the day's file or the feed's memory.
std::string oneLine(std::string_view message);

// The event log every subsystem reports to: "[HH:MM:SS] message" appended to the day's file,
// then the message alone published to the feed. The message is made one line here, whoever
// logs it. The time is read once per line, so a line's stamp and its file's date agree. When
// the file cannot be written the line goes to the fallback writer (standard error) and the
// feed does not hear of it.
class EventLog {
 public:
  explicit EventLog(LogStore& store, FallbackWriter fallback = writeToStandardError, EventPoster poster = {});

  // Logs one event; never fails. Safe to call from any thread.
  void Log(const std::string& message);

  // Returns the feed of logged messages.
  LogFeed& feed() { return feed_; }

 private:
  LogStore& store_;
  FallbackWriter fallback_;
  LogFeed feed_;
};

}  // namespace tavenly
