/*
 * Turns the argument words into launch options. parseCommandLine walks the arguments once, taking
 * options out and gathering the remaining words, and selectWindowMode then reads the window mode
 * and its port from those words. The two port readers follow different rules: a mode's port that
 * is no number becomes 0, while a bad --port refuses the command line.
 */
#include "app/window_mode.h"

#include <charconv>
#include <string_view>

namespace tavenly {
namespace {

int64_t parsePortArgument(const std::string& text) {
  // A leading "+" is allowed as well as "-"; from_chars takes only the minus.
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') {
    digits.remove_prefix(1);
    // Without this check "+-5" would reach from_chars as "-5" and be read as a port.
    if (!digits.empty() && digits.front() == '-') return 0;
  }
  if (digits.empty()) return 0;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Trailing text counts as no number: "80x" gives 0, not 80, and so does a value beyond int64_t.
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
    if (args.size() > 1) selection.pagePort = parsePortArgument(args[1]);
  } else if (word == "logs" || word == "settings") {
    selection.mode = word;
    if (args.size() > 1) selection.port = parsePortArgument(args[1]);
    selection.pagePort = selection.port;
  }
  return selection;
}

namespace {

// Returns the port of "--port N": a plain decimal number from 1 to 65535, nothing else.
std::optional<uint16_t> parseServerPort(std::string_view text) {
  // An unsigned target makes from_chars reject a minus sign. "65536" parses but fails the range
  // check below, so the cast never cuts a value.
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < 1 || value > 65535) {
    return std::nullopt;
  }
  return static_cast<uint16_t>(value);
}

}  // namespace

LaunchOptions parseCommandLine(const std::vector<std::string>& args) {
  LaunchOptions options;
  std::vector<std::string> words;
  auto refuse = [&options](std::string why) {
    if (options.error.empty()) options.error = std::move(why);
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // The mode's port may be negative ("logs -1" reads as port -1, as it always has).
    const bool modePortSlot = words.size() == 1 && (words[0] == "logs" || words[0] == "settings");
    // A lone "-" is a word. The port slot lasts for one word: in "logs -1 --headless" the -1 is
    // taken as a word and --headless is an option again.
    if (arg.size() < 2 || arg[0] != '-' || modePortSlot) {
      words.push_back(arg);
      continue;
    }
    // Both "--port 8080" and "--port=8080".
    std::string name = arg;
    std::optional<std::string> value;
    // Only long options split, at the first "=": "--data-dir=/a=b" yields "/a=b", while "-v=1"
    // stays whole and is unknown.
    if (const size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    // Moves i past the word it takes, whatever that looks like: "--port --headless" reads
    // "--headless" as the port and is refused.
    auto takeValue = [&]() -> std::optional<std::string> {
      if (value) return value;
      if (i + 1 < args.size()) return args[++i];
      refuse(name + " needs a value");
      return std::nullopt;
    };
    if (value && name != "--port" && name != "--data-dir") {
      refuse("unknown option " + arg);
    } else if (name == "--headless") {
      options.headless = true;
    } else if (name == "--version" || name == "-v") {
      options.showVersion = true;
    } else if (name == "--help" || name == "-h") {
      options.showHelp = true;
    } else if (name == "--port") {
      if (auto text = takeValue()) {
        options.serverPort = parseServerPort(*text);
        if (!options.serverPort) refuse("--port needs a number from 1 to 65535, not \"" + *text + "\"");
      }
    } else if (name == "--data-dir") {
      if (auto text = takeValue()) {
        if (text->empty()) {
          refuse("--data-dir needs a folder");
        } else {
          options.dataDir = std::filesystem::path(*text);
        }
      }
    } else {
      refuse("unknown option " + arg);
    }
  }
  // Checked after the loop because --headless may come after --port.
  if (options.serverPort && !options.headless) refuse("--port applies to the headless program only (add --headless)");
  options.window = selectWindowMode(words);
  return options;
}

}  // namespace tavenly
