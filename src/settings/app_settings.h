#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavenly {

// The settings record of settings.json, passed around by value. Fields are in file order.
// `ServerKey`, `RemotePassword` and `RemoteSecretKey` are plain text here; only the file holds
// them protected.
struct AppSettings {
  std::string Language;
  bool AutoStart = false;
  bool RemoteAutoConnect = false;
  std::string ServerPort;
  std::string ServerKey;
  std::string RemoteServer;
  std::string RemoteAuthURL;
  std::string RemoteWsURL;
  std::string RemoteUser;      // older name of RemoteClientID
  std::string RemotePassword;  // older name of RemoteSecretKey
  std::string RemoteClientID;
  std::string RemoteSecretKey;
  std::string RemoteClientName;
  int64_t WindowWidth = 0;
  int64_t WindowHeight = 0;
  int64_t WindowX = 0;
  int64_t WindowY = 0;
  bool Maximized = false;
  // Which web sites may print: "ask", "list" or "any"; empty (absent from the file) means the
  // default of how the program runs, "ask" on a desktop and "any" headless.
  std::string SitePolicy;
  std::vector<std::string> AllowedSites;  // origins such as "https://shop.example"
  std::vector<std::string> BlockedSites;

  bool operator==(const AppSettings&) const = default;
};

}  // namespace tavenly
