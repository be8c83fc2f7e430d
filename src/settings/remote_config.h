#pragma once

#include <string>

namespace tavenly {

// The forwarder's configuration, built from the settings at every start. Never written or
// sent as a whole; `SecretKey` goes only into the login request and is never logged.
struct RemoteConfig {
  std::string Server;
  std::string AuthURL;
  std::string WsURL;
  std::string ClientID;
  std::string SecretKey;
  std::string ClientName;

  bool operator==(const RemoteConfig&) const = default;
};

}  // namespace tavenly
