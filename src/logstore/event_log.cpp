/*
 * Turns messages into single stamped lines, stores them and passes them to live followers. Log
 * reads the store's clock once, cleans the message with oneLine and appends the stamped line to
 * the file. Only after a successful append does the feed get the text, without the stamp;
 * otherwise the stamped line goes to the fallback.
 */
#include "logstore/event_log.h"

#include <fmt/format.h>

#include <cstdio>
#include <utility>

#include "common/log_text.h"
#include "platform/local_time.h"

namespace tavenly {

void writeToStandardError(const std::string& line) {
  const std::tm local = localTime(systemNow());
  // std::tm counts years from 1900 and months from 0, hence the two additions.
  std::string text = fmt::format("{:04d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d} {}", local.tm_year + 1900, local.tm_mon + 1,
                                 local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, line);
  if (text.empty() || text.back() != '\n') text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

std::string oneLine(std::string_view message) {
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.remove_suffix(1);
  // Only the part that can show is escaped: a 50 MB message must not cost 50 MB more here.
  const bool long_ = message.size() > kMaxLogTextBytes;
  std::string text = escapeForLog(long_ ? utf8Prefix(message, kMaxLogTextBytes) : message);
  // A message within the limit can outgrow it once escaped, so the size is tested again; one that
  // was over it gets the marker even if its escaped prefix would fit.
  if (!long_ && text.size() <= kMaxLogTextBytes) return text;
  return cutForLog(std::move(text), kMaxLogTextBytes, message.size());
}

EventLog::EventLog(LogStore& store, FallbackWriter fallback, EventPoster poster)
    : store_(store), fallback_(std::move(fallback)), feed_(1000, std::move(poster)) {}

void EventLog::Log(const std::string& message) {
  const TimePoint now = store_.now();
  const std::tm local = localTime(now);
  const std::string text = oneLine(message);
  const std::string line = fmt::format("[{:02d}:{:02d}:{:02d}] {}", local.tm_hour, local.tm_min, local.tm_sec, text);
  if (Status written = store_.appendLogLine(line, now); !written) {
    // An empty fallback is allowed; the line is then dropped.
    if (fallback_) fallback_(line);
    return;
  }
  feed_.publish(text);
}

}  // namespace tavenly
