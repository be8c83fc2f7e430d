#include "settings/autostart.h"

#include "platform/config_home.h"

namespace tavenly {
namespace {

constexpr const char* kRunKey = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* kRunValueName = "TavenlyClient";

// One argument of an Exec line, quoted so that blanks and reserved characters keep their
// meaning; "%" starts a field code there and is doubled.
std::string quoteExecArgument(const std::string& argument) {
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  return quoted + "\"";
}

// The general escapes of a desktop entry's string values, applied after the Exec quoting.
std::string escapeEntryValue(const std::string& value) {
  std::string escaped;
  for (char c : value) {
    switch (c) {
      case '\\':
        escaped += "\\\\";
        break;
      case '\n':
        escaped += "\\n";
        break;
      case '\r':
        escaped += "\\r";
        break;
      case '\t':
        escaped += "\\t";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

}  // namespace

std::string autoStartDesktopEntry(const std::string& executablePath) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Brenn-Tavenly\n"
         "Comment=Local print bridge\n"
         "Exec=" +
         escapeEntryValue(quoteExecArgument(executablePath)) +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

std::optional<std::filesystem::path> autostartEntryPath(const EnvLookup& env) {
  auto config = userConfigHome(env);
  if (!config) return std::nullopt;
  return *config / "autostart" / "tavenly-client.desktop";
}

std::vector<std::string> autoStartRegArguments(bool enabled, const std::string& executablePath) {
  if (enabled) {
    return {"add", kRunKey, "/v", kRunValueName, "/t", "REG_SZ", "/d", "\"" + executablePath + "\"", "/f"};
  }
  return {"delete", kRunKey, "/v", kRunValueName, "/f"};
}

}  // namespace tavenly
