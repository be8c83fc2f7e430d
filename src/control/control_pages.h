#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "forwarder/forwarder_status.h"

namespace tavenly {

// Returns `json` with "<", ">" and "&" written as \u003c, \u003e and \u0026; outside strings
// JSON has none of them, so a page that embeds the text cannot be tricked into markup.
std::string htmlSafeJson(std::string_view json);

// Returns the body of "/api/logs": the lines as a JSON array (given newest first), or null when
// the day's log could not be read at all; HTML-safe, followed by a line feed.
std::string logLinesJson(const std::optional<std::vector<std::string>>& newestFirst);

// Returns the status record as compact HTML-safe JSON, keys "connected", "lastError",
// "lastChange", "autoReconnect" in this order, without a line feed.
std::string forwarderStatusJson(const RemoteForwarderStatus& status);

// Returns the HTML log page for the day's lines (given newest first), every line escaped;
// "No logs available." when there are none. The page reloads itself every 2 seconds.
std::string logPageHtml(const std::vector<std::string>& newestFirst);

}  // namespace tavenly
