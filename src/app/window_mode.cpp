#include "app/window_mode.h"

#include <charconv>

namespace tavenly {
namespace {

int64_t parsePortArgument(const std::string& text) {
  // A leading "+" is allowed as well as "-"; from_chars takes only the minus.
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') {
    digits.remove_prefix(1);
    if (!digits.empty() && digits.front() == '-') return 0;
  }
  if (digits.empty()) return 0;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return 0;
  return value;
}

}  // namespace

WindowSelection selectWindowMode(const std::vector<std::string>& args) {
  WindowSelection selection;
  if (args.empty()) return selection;
  const std::string& word = args[0];
  if (word == "help") {
    selection.mode = "help";
  } else if (word == "logs" || word == "settings") {
    selection.mode = word;
    if (args.size() > 1) selection.port = parsePortArgument(args[1]);
  }
  return selection;
}

LaunchOptions parseCommandLine(const std::vector<std::string>& args) {
  LaunchOptions options;
  if (!args.empty()) {
    if (args[0] == "--headless") {
      options.headless = true;
      return options;
    }
    if (args[0] == "--version" || args[0] == "-v") {
      options.showVersion = true;
      return options;
    }
    if (args[0] == "--help" || args[0] == "-h") {
      options.showHelp = true;
      return options;
    }
  }
  options.window = selectWindowMode(args);
  return options;
}

}  // namespace tavenly
