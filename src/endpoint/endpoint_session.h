#pragma once

#include <boost/json/value.hpp>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

#include "common/wait_group.h"
#include "endpoint/refusal_log.h"
#include "endpoint/site_prompts.h"
#include "net/http_server.h"
#include "net/receive_budget.h"
#include "net/runtime.h"
#include "net/ws_connection.h"

namespace tavenly {

struct EndpointServices;

// One run of the endpoint, from a start to a stop, shared by its sessions.
struct EndpointRun {
  std::shared_ptr<const EndpointServices> services;
  Runtime* runtime = nullptr;
  std::string key;
  WsLimits limits;
  std::shared_ptr<ReceiveBudget> budget;
  std::stop_source stop;
  WaitGroup work;  // the endpoint's: held by every session and task
  std::shared_ptr<HttpServer> server;
  std::shared_ptr<SitePrompts> prompts;
  std::shared_ptr<RefusalLog> refusals;
};

// Handles one request to the endpoint's HTTP server: the path, the key, the upgrade. An
// admitted client becomes an EndpointSession.
void routeEndpointRequest(const std::shared_ptr<EndpointRun>& run, const std::shared_ptr<HttpSession>& http,
                          HttpRequest request);

// One admitted client: counted while connected, greeted with the printer list, its messages
// answered one after another.
class EndpointSession : public std::enable_shared_from_this<EndpointSession> {
 public:
  // `askAbout`: the site whose question the client waits on before it is greeted; empty when
  // it is admitted at once.
  EndpointSession(std::shared_ptr<EndpointRun> run, std::shared_ptr<WsConnection> connection, std::string peer,
                  std::string askAbout = {});

  // Answers the upgrade and starts the session.
  void start(HttpRequest request);

 private:
  void onAccepted(boost::system::error_code ec);
  void admit();
  void greet();
  void onMessage(boost::json::value message);
  void onEnd(const WsEnd& end);
  void logInvalid(const std::string& why);
  void answer(std::string text);

  std::shared_ptr<EndpointRun> run_;
  std::shared_ptr<WsConnection> connection_;
  std::string peer_;
  std::string askAbout_;
  WaitGroup::Token token_;
  // A waiting client is admitted by an answer on another thread, maybe as it ends.
  std::mutex stateMu_;
  bool registered_ = false;  // guarded by stateMu_
  bool ended_ = false;       // guarded by stateMu_
};

}  // namespace tavenly
