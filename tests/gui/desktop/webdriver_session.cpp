/*
 * Drives a program through a WebDriver server by sending JSON over HTTP to a local port. Starting
 * posts the wanted capabilities to /session and keeps the session id from the answer, which later
 * requests carry in their path. Replies pass through one helper that yields either the "value"
 * member or an error text, so a lost connection, a malformed body and a WebDriver error all reach
 * the caller as a failed Result. Waiting is built on repeated script runs.
 */
#include "webdriver_session.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <thread>

#include "support/http_call.h"

namespace tavenly::testing {
namespace json = boost::json;
namespace {

// Returns the "value" member of a WebDriver answer, or its error message.
Result<json::value> answerValue(const Result<HttpReply>& reply) {
  if (!reply) return fail(reply.error());
  boost::system::error_code ec;
  json::value body = json::parse(reply->body, ec);
  // Checked before the status, so a body that is not the expected JSON is quoted raw in the error,
  // whatever its status.
  if (ec || !body.is_object() || !body.as_object().contains("value")) {
    return fail("webdriver answered " + std::to_string(reply->status) + ": " + reply->body);
  }
  json::value value = body.as_object()["value"];
  // Error replies have a "value" too: status 404 with the message "no such window" becomes
  // "webdriver error 404: no such window".
  if (reply->status != 200) {
    std::string message = "webdriver error " + std::to_string(reply->status);
    if (value.is_object()) {
      if (const auto* text = value.as_object().if_contains("message"); text && text->is_string()) {
        message += ": " + std::string(text->get_string());
      }
    }
    return fail(message);
  }
  return value;
}

const std::map<std::string, std::string> kJsonHeaders = {{"Content-Type", "application/json"}};

}  // namespace

Result<WebDriverSession> WebDriverSession::start(uint16_t port, const std::string& program, const json::array& args) {
  json::object options{{"binary", program}, {"args", args}};
  json::object capabilities{{"alwaysMatch", json::object{{"webkitgtk:browserOptions", options}}}};
  const std::string body = json::serialize(json::object{{"capabilities", capabilities}});
  // The server may still be starting; a refused connection is retried for a while.
  Result<HttpReply> reply = fail("not tried");
  // Any HTTP reply ends the loop, even an error status, since only a failed call leaves `reply`
  // empty. Fifty quick refusals add up to about 10 s of pauses.
  for (int attempt = 0; attempt < 50; ++attempt) {
    reply = httpCall(port, "POST", "/session", kJsonHeaders, body, std::chrono::seconds(90));
    if (reply) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  Result<json::value> value = answerValue(reply);
  if (!value) return fail(value.error());
  const auto* id = value->is_object() ? value->as_object().if_contains("sessionId") : nullptr;
  if (id == nullptr || !id->is_string()) return fail("no session id in " + json::serialize(*value));
  return WebDriverSession(port, std::string(id->get_string()));
}

Result<json::value> WebDriverSession::command(const std::string& method, const std::string& path,
                                              const std::string& body, std::chrono::seconds limit) {
  return answerValue(httpCall(port_, method, "/session/" + id_ + path, kJsonHeaders, body,
                              std::chrono::duration_cast<std::chrono::milliseconds>(limit)));
}

Result<json::value> WebDriverSession::execute(const std::string& script) {
  // The protocol requires "args" even when the script takes none.
  return command("POST", "/execute/sync", json::serialize(json::object{{"script", script}, {"args", json::array{}}}));
}

bool WebDriverSession::waitUntil(const std::string& script, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // Errors and results other than a JSON true, such as 1 or "true", count as "not yet". The
    // deadline is checked only between runs, so a slow run can overstep it.
    Result<json::value> value = execute(script);
    if (value && value->is_bool() && value->get_bool()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return false;
}

// The result is dropped because the program may have ended already.
void WebDriverSession::end() { (void)answerValue(httpCall(port_, "DELETE", "/session/" + id_)); }

}  // namespace tavenly::testing
