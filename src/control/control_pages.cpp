/*
 * Turns log lines and the forwarder's status into the bodies the control service sends. Text is
 * escaped for its destination: escapeHtml for page markup, htmlSafeJson for finished JSON. The
 * functions keep no state and build each body whole in memory.
 */
#include "control/control_pages.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

namespace tavenly {
namespace json = boost::json;
namespace {

// Works in a single pass, so the ampersands it writes are not escaped again.
std::string escapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Leaves the body and the log container open for logPageHtml to fill; kPageTail closes them. The
// interval stands both in the refresh tag and in the visible status text, so change them together.
constexpr std::string_view kPageHead = R"(<!DOCTYPE html>
<html>
<head>
    <meta charset="UTF-8">
    <meta http-equiv="refresh" content="2">
    <title>System Logs - Brenn-Tavenly Client</title>
    <style>
        body { font-family: 'Segoe UI', Tahoma, Geneva, Verdana, sans-serif; background: #fff; color: #333; padding: 20px; margin: 0; }
        h1 { color: #444; border-bottom: 2px solid #eee; padding-bottom: 10px; margin-top: 0; }
        .log-entry { font-family: Consolas, 'Courier New', monospace; font-size: 13px; padding: 8px 0; border-bottom: 1px solid #f0f0f0; }
        .log-entry:hover { background: #f9f9f9; }
        .status { font-size: 12px; color: #888; margin-top: 5px; }
        .empty { color: #999; font-style: italic; padding: 20px 0; }
    </style>
</head>
<body>
    <h1>System Logs</h1>
    <div class="status">Auto-refreshing every 2 seconds</div>
    <div class="log-container">
)";

constexpr std::string_view kPageTail = R"(    </div>
</body>
</html>
)";

}  // namespace

// A JSON parser turns these escapes back into the same characters, so readers see unchanged
// values.
std::string htmlSafeJson(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string logLinesJson(const std::optional<std::vector<std::string>>& newestFirst) {
  // An absent list gives null, while a readable but empty log gives [].
  if (!newestFirst) return "null\n";
  json::array lines;
  lines.reserve(newestFirst->size());
  for (const auto& line : *newestFirst) lines.emplace_back(line);
  // Serializing comes first: if the lines were escaped beforehand, the serializer would double
  // their backslashes.
  return htmlSafeJson(json::serialize(lines)) + "\n";
}

// forwarderStatusText falls back to this, and its text goes on a single data line of an event
// stream, where a line feed would split the event.
std::string forwarderStatusJson(const RemoteForwarderStatus& status) {
  return htmlSafeJson(json::serialize(forwarderStatusToJson(status)));
}

std::string logPageHtml(const std::vector<std::string>& newestFirst) {
  std::string page(kPageHead);
  // logPage also passes an empty list when the log could not be read, so the page shows both cases
  // alike.
  if (newestFirst.empty()) {
    page += "        <div class=\"empty\">No logs available.</div>\n";
  }
  for (const auto& line : newestFirst) {
    page += "        <div class=\"log-entry\">";
    page += escapeHtml(line);
    page += "</div>\n";
  }
  page += kPageTail;
  return page;
}

}  // namespace tavenly
