/*
 * Takes an HTTP request through the endpoint's checks and runs the WebSocket session of a client
 * that passes them. routeEndpointRequest answers refusals as plain HTTP, then turns the connection
 * into a WsConnection and hands it to a new EndpointSession. The session greets the client at
 * once, or first parks it with the run's prompts until its site is answered for. After that,
 * messages arrive in onMessage and replies leave through answer, which also resumes the
 * connection. Callbacks may run on other threads and hold the session by shared pointer; stateMu_
 * guards the two flags that keep the client count balanced.
 */
#include "endpoint/endpoint_session.h"

#include <fmt/format.h>

#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "common/text.h"
#include "endpoint/admission.h"
#include "endpoint/endpoint_messages.h"
#include "endpoint/ws_endpoint.h"
#include "net/close_reason.h"
#include "net/request_target.h"

namespace tavenly {
namespace websocket = boost::beast::websocket;
namespace json = boost::json;

namespace {

// Log lines carry the message without its final line feed. The empty test comes first because
// back() on an empty string is undefined.
std::string withoutLineFeed(const std::string& message) {
  return message.empty() || message.back() != '\n' ? message : message.substr(0, message.size() - 1);
}

// Names what a message that is no object holds, for the client's close reason and the log.
std::string describeNonObject(const json::value& message) {
  switch (message.kind()) {
    case json::kind::array:
      return "an array";
    case json::kind::string:
      return "a string";
    case json::kind::bool_:
      return "a boolean";
    // Covers the signed, unsigned and floating kinds. Objects and null would land here too, but
    // onMessage lets neither through to this function.
    default:
      return "a number";
  }
}

// Returns the Origin header of `request`; two of them count as one that names no site.
std::optional<std::string_view> originOf(const HttpRequest& request) {
  const auto found = request.find(boost::beast::http::field::origin);
  if (found == request.end()) return std::nullopt;
  // Returning nothing here would pass for a request without the header, which judgeSite admits
  // under every mode.
  if (request.count(boost::beast::http::field::origin) > 1) return std::string_view();
  // The view points into the request's own header, so it must not outlive `request`.
  return std::string_view(found->value().data(), found->value().size());
}

}  // namespace

void routeEndpointRequest(const std::shared_ptr<EndpointRun>& run, const std::shared_ptr<HttpSession>& http,
                          HttpRequest request) {
  const EndpointServices& services = *run->services;
  if (parseRequestTarget(request.target()).path != "/ws") {
    return http->respond(HttpSession::plainResponse(request, 404, "404 page not found\n"));
  }
  // The key is judged before the site, so a client with a wrong key gets 401 and never causes a
  // prompt or an entry in the refusal log.
  switch (decideAdmission(run->key, presentedKey(request.target()), http->fromLoopback())) {
    case Admission::admit:
      break;
    case Admission::refuseRemoteWithoutKey:
      services.log(fmt::format("Refused {}: set a secret key to accept clients from other machines", http->peer()));
      return http->respond(HttpSession::plainResponse(request, 403, "Forbidden\n"));
    case Admission::refuseBadKey:
      services.log(fmt::format("Authentication failed for {}", http->peer()));
      return http->respond(HttpSession::plainResponse(request, 401, "Unauthorized\n"));
  }
  // Pages name their site; a program on this machine sends no Origin and is not asked about.
  std::string site;
  // Stays at admit when no siteAccess callback is set or it returns no policy. The policy is
  // fetched anew for each request that gets this far.
  SiteVerdict verdict = SiteVerdict::admit;
  if (services.siteAccess) {
    if (const auto policy = services.siteAccess()) verdict = judgeSite(*policy, originOf(request), site);
  }
  if (verdict == SiteVerdict::refuse) {
    // note returns a line only when one is due; the 403 is sent either way.
    if (auto line = run->refusals->note(site, http->peer())) services.log(*line);
    HttpResponse refused = HttpSession::plainResponse(request, 403, "Site not allowed\n");
    // A browser shows a refused handshake only as 1006; the page may read why with a plain
    // request. It learns nothing but its own site's standing (and that the program runs,
    // which any request tells).
    refused.set(boost::beast::http::field::access_control_allow_origin, originOf(request).value_or("null"));
    return http->respond(std::move(refused));
  }
  // Tested after the site, so that a plain request from a refused page gets the 403 above, with
  // its reason, instead of this 400.
  if (!websocket::is_upgrade(request)) {
    services.log("Upgrade error: websocket: the client is not using the websocket protocol");
    return http->respond(HttpSession::plainResponse(request, 400, "Bad Request\n"));
  }
  // The connection leaves the HTTP session here, so later refusals are WebSocket close codes
  // rather than HTTP responses.
  auto connection =
      std::make_shared<WsConnection>(http->takeOver(), run->limits, run->budget, run->server->connections());
  // An empty last argument means no question is pending. No copy of the session is kept here; the
  // handlers set in start hold it.
  std::make_shared<EndpointSession>(run, std::move(connection), http->peer(),
                                    verdict == SiteVerdict::ask ? std::move(site) : std::string())
      ->start(std::move(request));
}

// token_ is taken from run_, not from the parameter, which has been moved from by then. This
// relies on run_ being declared before token_ in the class.
EndpointSession::EndpointSession(std::shared_ptr<EndpointRun> run, std::shared_ptr<WsConnection> connection,
                                 std::string peer, std::string askAbout)
    : run_(std::move(run)),
      connection_(std::move(connection)),
      peer_(std::move(peer)),
      askAbout_(std::move(askAbout)),
      token_(run_->work.token()) {}

void EndpointSession::start(HttpRequest request) {
  // Each handler owns a share of the session, which therefore lives as long as the connection
  // keeps its handlers.
  auto self = shared_from_this();
  WsConnection::Handlers handlers;
  handlers.onMessage = [self](json::value message) { self->onMessage(std::move(message)); };
  handlers.onEnd = [self](const WsEnd& end) { self->onEnd(end); };
  handlers.onInvalid = [self](const std::string& why) { self->logInvalid("not JSON: " + why); };
  connection_->accept(std::move(request), std::move(handlers),
                      [self](boost::system::error_code ec) { self->onAccepted(ec); });
}

void EndpointSession::onAccepted(boost::system::error_code ec) {
  const EndpointServices& services = *run_->services;
  // A failed upgrade leaves registered_ false, so the client is never counted and onEnd has
  // nothing to take back.
  if (ec) return services.log(fmt::format("Upgrade error: {}", ec.message()));
  if (askAbout_.empty()) return admit();
  // Upgraded but neither counted nor greeted: until the person answers, the page learns
  // nothing about this machine, not even a printer name.
  SiteWaiter waiter;
  // Holds the whole session while the question is open, so an answer can still reach admit. That
  // may happen after the client has left, which admit checks for.
  waiter.admit = [self = shared_from_this()] { self->admit(); };
  waiter.refuse = [connection = connection_] {
    connection->closeWith(websocket::close_code::policy_error, "Site not allowed");
  };
  // Called when the prompts stop: the client is neither admitted nor sent a close from here.
  waiter.drop = [] {};
  // park returns false when a limit is reached or the prompts have stopped. It calls none of the
  // waiter's functions then, so the close must come from here.
  if (!run_->prompts->park(askAbout_, std::move(waiter))) {
    connection_->closeWith(websocket::close_code::try_again_later, "Too many connections waiting for an answer");
  }
}

void EndpointSession::admit() {
  const EndpointServices& services = *run_->services;
  {
    std::lock_guard lock(stateMu_);
    // A client that left while its question was open must not be counted, as its onEnd has already
    // run and would never subtract it. The registered_ test keeps a second call from counting it
    // twice.
    if (ended_ || registered_) return;
    registered_ = true;
  }
  // The callbacks run after the lock is released, so they cannot block onEnd on stateMu_.
  services.updateClientCount(+1);
  services.log(fmt::format("Client connected from {}", peer_));
  if (services.onClientConnect) services.onClientConnect(peer_);
  greet();
}

// Both outcomes end in answer, because that is also what resumes the connection; a path that only
// logged would leave it unresumed.
void EndpointSession::greet() {
  run_->services->getPrinters([self = shared_from_this()](const Result<std::vector<PrinterInfo>>& printers) {
    const EndpointServices& services = *self->run_->services;
    if (printers) {
      std::string message = printerListMessage(*printers);
      services.log(fmt::format("Sent WS message: {}", withoutLineFeed(message)));
      self->answer(std::move(message));
      return;
    }
    services.log(fmt::format("Failed to get printers on connect: {}", printers.error()));
    self->answer(resultMessage("error", "Failed to get printer list: " + printers.error()));
  });
}

void EndpointSession::answer(std::string text) {
  // The reply is handed over before the connection is resumed, which keeps it ahead of the reply
  // to any later message. Each path of onMessage that does not refuse the message passes its reply
  // through here.
  connection_->send(std::move(text));
  connection_->resume();
}

void EndpointSession::onMessage(json::value message) {
  const EndpointServices& services = *run_->services;
  // Only objects are messages; the literal null reads as an empty job, like an empty object.
  // Anything else closes with a reason, which a browser shows where a dropped connection
  // would show only 1006.
  if (!message.is_object() && !message.is_null()) {
    std::string why = "expected a JSON object, got " + describeNonObject(message);
    logInvalid(why);
    return connection_->refuseMessage(std::move(why));
  }
  services.log(fmt::format("Received WS message: {}", loggedMessageCopy(message)));

  // Points into `message`, so it must not be used once the message has been moved into the print
  // job. It stays null when "type" is missing or not a string: {"type":5} is treated as a print
  // job, and so is {"type":"Get_Printers"}, as names are compared exactly.
  const json::string* type = nullptr;
  if (const auto* object = message.if_object()) {
    if (const auto* found = object->if_contains("type")) type = found->if_string();
  }
  auto self = shared_from_this();
  if (type != nullptr && *type == "get_printers") {
    return services.getPrinters([self](const Result<std::vector<PrinterInfo>>& printers) {
      std::string text = printers ? printerListMessage(*printers)
                                  : resultMessage("error", "Failed to get printer list: " + printers.error());
      self->run_->services->log(fmt::format("Sent WS message: {}", withoutLineFeed(text)));
      self->answer(std::move(text));
    });
  }
  if (type != nullptr && *type == "get_printer_caps") {
    std::string printer;
    // A non-null type was found inside an object, so get_object cannot fail here. A missing,
    // non-string or blank printer ends as the empty string and gets the error below; " Office "
    // becomes "Office".
    if (const auto* value = message.get_object().if_contains("printer"); value != nullptr && value->is_string()) {
      printer = std::string(trimSpace(value->get_string()));
    }
    if (printer.empty()) return answer(resultMessage("error", "printer is required"));
    // The capabilities come back as a return value, so the wait for them is spent on a pool
    // thread. The task outlives this call and therefore captures the session and the name by
    // value.
    return run_->runtime->queryPool().post([self, printer] {
      const EndpointServices& shared = *self->run_->services;
      Result<json::object> caps = shared.getPrinterCapabilities(printer);
      if (caps) return self->answer(printerCapsMessage(printer, *caps));
      shared.log(fmt::format("Failed to get printer capabilities for '{}': {}", printer, caps.error()));
      self->answer(resultMessage("error", caps.error()));
    });
  }
  // The job waits on timers, not on a thread: a client asking for long pauses holds no worker.
  services.printJob(
      std::move(message), run_->stop.get_token(),
      [self](JobAnswer result) { self->answer(resultMessage(result.success ? "success" : "error", result.message)); },
      peer_);
}

void EndpointSession::logInvalid(const std::string& why) {
  run_->services->log(fmt::format("Invalid message from {}: {}", peer_, why));
}

void EndpointSession::onEnd(const WsEnd& end) {
  const EndpointServices& services = *run_->services;
  // Only a completed close handshake is logged, and not for 1001, which browsers send when a page
  // is left. A normal 1000 gives a line; a connection that just broke gives none.
  if (end.error == websocket::error::closed && end.reason.code != websocket::close_code::going_away &&
      end.reason.code != websocket::close_code::abnormal) {
    services.log(fmt::format("Client disconnected: {}", describeClose(end.reason)));
  }
  bool counted = false;
  {
    std::lock_guard lock(stateMu_);
    // Taking and clearing the flag in one locked step pairs each -1 with one +1. A client that
    // leaves while parked has registered_ false, so nothing is subtracted, and ended_ then stops a
    // late admit.
    counted = registered_;
    registered_ = false;
    ended_ = true;
  }
  if (counted) services.updateClientCount(-1);
}

}  // namespace tavenly
