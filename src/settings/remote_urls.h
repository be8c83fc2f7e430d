#pragma once

#include <boost/url/url.hpp>
#include <string_view>

#include "common/result.h"
#include "settings/remote_config.h"

namespace tavenly {

// The two addresses of the cloud print server.
struct RemoteURLs {
  boost::urls::url auth;  // login request (http or https)
  boost::urls::url ws;    // lasting WebSocket connection (ws or wss)
};

inline constexpr std::string_view kRemoteLoginPath = "/api/client/login";
inline constexpr std::string_view kRemoteWsPath = "/ws/client";

// Returns the server address cleaned up for deriving the two others: trimmed, "http://" put in
// front when it holds no "://", trailing "/" of the path, query and fragment removed. Fails
// with "remote server is empty", "invalid remote server address" (no host) or the URL parser's
// error.
Result<boost::urls::url> normalizeRemoteBaseURL(std::string_view text);

// Returns the login and WebSocket addresses derived from one server address: its scheme,
// user information, host and port with the fixed paths; the scheme converted toward HTTP
// (ws, wss) and toward WebSocket (http, https). Fails with normalizeRemoteBaseURL's error.
Result<RemoteURLs> buildRemoteURLs(std::string_view server);

// Returns an explicitly given login address, completed: "http://" in front when it holds no
// "://", the login path when its path is empty or "/", ws/wss turned into http/https. Fails
// with "auth address is empty", "invalid auth address" (no host) or the URL parser's error.
Result<boost::urls::url> normalizeAuthURL(std::string_view text);

// Returns an explicitly given WebSocket address, completed: "ws://" in front when it holds no
// "://", the WebSocket path when its path is empty or "/", http/https turned into ws/wss.
// Fails with "ws address is empty", "invalid ws address" (no host) or the URL parser's error.
Result<boost::urls::url> normalizeWsURL(std::string_view text);

// Returns the addresses of a forwarder configuration: the explicit ones normalised (their
// errors returned at once), any missing one derived from `Server`. Fails with the first error
// met, or with "auth or ws address is missing" when one of the two is still unknown.
Result<RemoteURLs> buildRemoteURLsFromConfig(const RemoteConfig& config);

}  // namespace tavenly
