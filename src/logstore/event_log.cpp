#include "logstore/event_log.h"

#include <fmt/format.h>

#include <cstdio>
#include <utility>

#include "platform/local_time.h"

namespace tavenly {

void writeToStandardError(const std::string& line) {
  const std::tm local = localTime(systemNow());
  std::string text = fmt::format("{:04d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d} {}", local.tm_year + 1900, local.tm_mon + 1,
                                 local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, line);
  if (text.empty() || text.back() != '\n') text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

EventLog::EventLog(LogStore& store, FallbackWriter fallback) : store_(store), fallback_(std::move(fallback)) {}

void EventLog::Log(const std::string& message) {
  const std::tm local = localTime(store_.now());
  std::string line = fmt::format("[{:02d}:{:02d}:{:02d}] {}", local.tm_hour, local.tm_min, local.tm_sec, message);
  if (Status written = store_.appendLogLine(line); !written) {
    if (fallback_) fallback_(line);
    return;
  }
  if (callback_) callback_(message);
}

}  // namespace tavenly
