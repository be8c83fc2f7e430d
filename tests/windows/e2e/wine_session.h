#pragma once
// How the Linux side of a test reaches the Windows program under Wine: paths on the drives Wine
// shows, and tools of the prefix run as Windows runs them.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/program_runner.h"

namespace tavenly {

// Wine shows the whole Linux file system as drive Z:.
inline std::string windowsPath(const std::filesystem::path& unixPath) {
  std::string text = "Z:" + unixPath.string();
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

// The Linux path of a C: or Z: path that the program or a stand-in reported.
inline std::filesystem::path unixPath(const std::string& windows) {
  std::string rest = windows.substr(2);
  std::replace(rest.begin(), rest.end(), '\\', '/');
  const char drive = static_cast<char>(std::tolower(static_cast<unsigned char>(windows.at(0))));
  if (drive == 'z') return std::filesystem::path(rest);
  return std::filesystem::path(testing::requiredEnv("WINEPREFIX")) / "drive_c" / rest.substr(1);
}

inline std::string wine() {
  const std::string named = testing::requiredEnv("TAVENLY_WINE");
  return named.empty() ? "/usr/bin/wine" : named;
}

// Runs a Windows program of the prefix (reg.exe, a probe) and returns its output, empty when it
// failed.
inline std::string runInWine(const std::vector<std::string>& args) {
  Result<ProcessOutput> run = runProcess(wine(), args);
  if (!run || run->exitCode != 0) return {};
  return run->standardOutput;
}

}  // namespace tavenly
