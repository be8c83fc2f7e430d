#include "endpoint/endpoint_session.h"

#include <fmt/format.h>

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
    default:
      return "a number";
  }
}

}  // namespace

void routeEndpointRequest(const std::shared_ptr<EndpointRun>& run, const std::shared_ptr<HttpSession>& http,
                          HttpRequest request) {
  const EndpointServices& services = *run->services;
  if (parseRequestTarget(request.target()).path != "/ws") {
    return http->respond(HttpSession::plainResponse(request, 404, "404 page not found\n"));
  }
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
  if (!websocket::is_upgrade(request)) {
    services.log("Upgrade error: websocket: the client is not using the websocket protocol");
    return http->respond(HttpSession::plainResponse(request, 400, "Bad Request\n"));
  }
  auto connection =
      std::make_shared<WsConnection>(http->takeOver(), run->limits, run->budget, run->server->connections());
  std::make_shared<EndpointSession>(run, std::move(connection), http->peer())->start(std::move(request));
}

EndpointSession::EndpointSession(std::shared_ptr<EndpointRun> run, std::shared_ptr<WsConnection> connection,
                                 std::string peer)
    : run_(std::move(run)), connection_(std::move(connection)), peer_(std::move(peer)), token_(run_->work.token()) {}

void EndpointSession::start(HttpRequest request) {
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
  if (ec) return services.log(fmt::format("Upgrade error: {}", ec.message()));
  registered_ = true;
  services.updateClientCount(+1);
  services.log(fmt::format("Client connected from {}", peer_));
  if (services.onClientConnect) services.onClientConnect(peer_);
  greet();
}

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
    if (const auto* value = message.get_object().if_contains("printer"); value != nullptr && value->is_string()) {
      printer = std::string(trimSpace(value->get_string()));
    }
    if (printer.empty()) return answer(resultMessage("error", "printer is required"));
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
  if (end.error == websocket::error::closed && end.reason.code != websocket::close_code::going_away &&
      end.reason.code != websocket::close_code::abnormal) {
    services.log(fmt::format("Client disconnected: {}", describeClose(end.reason)));
  }
  if (registered_) services.updateClientCount(-1);
  registered_ = false;
}

}  // namespace tavenly
