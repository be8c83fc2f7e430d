#include <cstdint>
#include <string>

#include "platform/process.h"

namespace tavenly {
namespace {

// The rules CommandLineToArgvW and the C runtime read back: backslashes are literal unless they
// precede a quote, so those runs are doubled, and an embedded quote gets one more backslash.
void appendQuoted(std::string& line, const std::string& arg) {
  const bool needsQuotes = arg.empty() || arg.find_first_of(" \t\n\v\"") != std::string::npos;
  if (!needsQuotes) {
    line += arg;
    return;
  }
  line += '"';
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      line.append(backslashes * 2 + 1, '\\');
    } else {
      line.append(backslashes, '\\');
    }
    backslashes = 0;
    line += c;
  }
  // The closing quote follows; backslashes before it must not escape it.
  line.append(backslashes * 2, '\\');
  line += '"';
}

}  // namespace

std::string buildWindowsCommandLine(const std::vector<std::string>& args) {
  std::string line;
  for (const std::string& arg : args) {
    if (!line.empty()) line += ' ';
    appendQuoted(line, arg);
  }
  return line;
}

std::string exitStatusText(int exitCode) {
  if (exitCode == 0) return {};
  // Windows exit codes are 32-bit unsigned (0xC0000005 is 3221225477, not a negative number).
  return "exit status " + std::to_string(static_cast<uint32_t>(exitCode));
}

}  // namespace tavenly
