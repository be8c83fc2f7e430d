#pragma once

#include <string>

#include "common/log_text.h"

namespace tavenly {

// Returns the log line of a printing run: "Printing job '<name>': <file> to <printer>", or
// "Printing PDF file: <file> to <printer>" without a job name. The name and the printer come
// from clients, so their control characters are escaped.
inline std::string printingLogLine(const std::string& jobName, const std::string& path, const std::string& printer) {
  if (!jobName.empty()) return "Printing job '" + escapeForLog(jobName) + "': " + path + " to " + escapeForLog(printer);
  return "Printing PDF file: " + path + " to " + escapeForLog(printer);
}

}  // namespace tavenly
