#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <string>

namespace tavenly {

// Returns the log line of a printing run: "Printing job '<name>': <what> to <printer>", or
// "Printing PDF file: <what> to <printer>" without a job name. <what> says what is sent: the
// document's size when it goes from memory, or the file handed to a printing program.
inline std::string printingLogLine(const std::string& jobName, const std::string& what, const std::string& printer) {
  if (!jobName.empty()) return "Printing job '" + jobName + "': " + what + " to " + printer;
  return "Printing PDF file: " + what + " to " + printer;
}

// Returns "PDF of N bytes", the <what> of a document printed from memory.
inline std::string documentSizeText(size_t bytes) { return fmt::format("PDF of {} bytes", bytes); }

}  // namespace tavenly
