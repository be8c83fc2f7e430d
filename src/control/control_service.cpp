#include "control/control_service.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "common/frontend_files.h"
#include "control/control_guard.h"
#include "control/control_pages.h"
#include "control/event_stream.h"

namespace tavenly {
namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace json = boost::json;

namespace {

constexpr std::string_view kCallPrefix = "/api/call/";
constexpr std::string_view kUiPrefix = "/ui/";
constexpr std::string_view kUiCookie = "tavenly_ui_token";

std::string_view targetPath(std::string_view target) { return target.substr(0, target.find('?')); }

std::string_view headerValue(const HttpRequest& request, http::field field) {
  const auto found = request.find(field);
  return found == request.end() ? std::string_view() : std::string_view(found->value());
}

// The UI's pages load their scripts and styles without the token in the address; the cookie
// set with the page stands in for it below "/ui/" only.
std::string cookieToken(const HttpRequest& request) {
  const std::string_view cookies = headerValue(request, http::field::cookie);
  size_t pos = 0;
  while (pos < cookies.size()) {
    size_t end = cookies.find(';', pos);
    if (end == std::string_view::npos) end = cookies.size();
    std::string_view pair = cookies.substr(pos, end - pos);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    if (pair.substr(0, kUiCookie.size()) == kUiCookie && pair.size() > kUiCookie.size() &&
        pair[kUiCookie.size()] == '=') {
      return std::string(pair.substr(kUiCookie.size() + 1));
    }
    pos = end + 1;
  }
  return {};
}

std::string contentTypeFor(std::string_view path) {
  const std::string_view type = frontendMediaType(path);
  // The built files are UTF-8; saying so spares the browser a guess.
  if (type.starts_with("text/")) return std::string(type) + "; charset=utf-8";
  return std::string(type);
}

}  // namespace

struct ControlService::State : std::enable_shared_from_this<ControlService::State> {
  Runtime& runtime;
  ControlServiceHooks hooks;
  std::string token;
  ControlTimings timings;

  mutable std::mutex mu;  // guards everything below
  std::condition_variable idle;
  std::shared_ptr<HttpServer> server;
  uint16_t port = 0;
  bool stopping = false;
  size_t active = 0;  // requests being answered and open streams

  State(Runtime& r, ControlServiceHooks h, std::string t, ControlTimings tm)
      : runtime(r), hooks(std::move(h)), token(std::move(t)), timings(tm) {}

  // Counts a request or stream as in progress; false when the service is stopping.
  bool enter() {
    std::lock_guard lock(mu);
    if (stopping) return false;
    ++active;
    return true;
  }

  void leave() {
    std::lock_guard lock(mu);
    if (active > 0) --active;
    if (active == 0) idle.notify_all();
  }

  HttpResponse answer(const HttpRequest& request, unsigned status, std::string body, std::string_view contentType,
                      const std::optional<std::string>& origin, bool methodsHeader) const {
    HttpResponse response(static_cast<http::status>(status), request.version());
    if (!contentType.empty()) response.set(http::field::content_type, contentType);
    response.set("X-Content-Type-Options", "nosniff");
    response.set(http::field::cache_control, "no-store");
    if (origin) {
      response.set(http::field::access_control_allow_origin, *origin);
      response.set(http::field::vary, "Origin");
      response.set(http::field::access_control_allow_headers, "Authorization, Content-Type");
    }
    if (methodsHeader) response.set(http::field::access_control_allow_methods, "POST, OPTIONS");
    response.keep_alive(request.keep_alive());
    response.body() = std::move(body);
    response.prepare_payload();
    return response;
  }

  // Runs `work` on a worker, so a slow callback never holds an I/O thread, then answers.
  void answerLater(const std::shared_ptr<HttpSession>& session, std::function<HttpResponse()> work) {
    runtime.jobPool().post([self = shared_from_this(), session, work = std::move(work)] {
      session->respond(work());
      self->leave();
    });
  }

  void later(std::chrono::milliseconds delay, std::function<void()> callback) {
    if (!callback) return;
    auto timer = std::make_shared<asio::steady_timer>(runtime.executor(), delay);
    timer->async_wait([self = shared_from_this(), timer, callback = std::move(callback)](boost::system::error_code ec) {
      if (ec) return;
      self->runtime.jobPool().post(callback);
    });
  }

  void handle(const std::shared_ptr<HttpSession>& session, HttpRequest request);
  void route(const std::shared_ptr<HttpSession>& session, const HttpRequest& request, std::string_view path,
             const std::optional<std::string>& origin);
  void openStatusStream(const std::shared_ptr<HttpSession>& session, const HttpRequest& request,
                        const std::optional<std::string>& origin);
  void openEventStream(const std::shared_ptr<HttpSession>& session, const HttpRequest& request,
                       const std::optional<std::string>& origin);
  std::shared_ptr<EventStream> takeOverForStream(const std::shared_ptr<HttpSession>& session,
                                                 std::function<void()> alsoOnEnd = {});
  void startStream(const std::shared_ptr<EventStream>& stream, const std::optional<std::string>& origin);
  void serveUi(const std::shared_ptr<HttpSession>& session, const HttpRequest& request, std::string_view path);
  void callBinding(const std::shared_ptr<HttpSession>& session, const HttpRequest& request, std::string operation,
                   const std::optional<std::string>& origin);
};

void ControlService::State::handle(const std::shared_ptr<HttpSession>& session, HttpRequest request) {
  if (!enter()) {
    request.keep_alive(false);
    return session->respond(HttpSession::plainResponse(request, 503, "Service Unavailable\n"));
  }
  const std::string_view path = targetPath(request.target());
  const std::string queryToken = tokenParameter(request.target());
  std::string presented = queryToken;
  if (presented.empty() && path.substr(0, kUiPrefix.size()) == kUiPrefix) presented = cookieToken(request);
  const ControlRequestFacts facts{request.method_string(), headerValue(request, http::field::host), presented,
                                  headerValue(request, http::field::authorization)};
  switch (decideControlAccess(facts, token, port)) {
    case ControlAccess::wrongHost:
      session->respond(HttpSession::plainResponse(request, 421, "Misdirected Request\n"));
      return leave();
    case ControlAccess::unauthorized:
      session->respond(HttpSession::plainResponse(request, 401, "Unauthorized\n"));
      return leave();
    case ControlAccess::allow:
      break;
  }
  route(session, request, path, allowedCorsOrigin(headerValue(request, http::field::origin)));
}

void ControlService::State::route(const std::shared_ptr<HttpSession>& session, const HttpRequest& request,
                                  std::string_view path, const std::optional<std::string>& origin) {
  const http::verb method = request.method();
  const auto respondNow = [&](HttpResponse response) {
    session->respond(std::move(response));
    leave();
  };
  const auto notAllowed = [&](bool methodsHeader, const std::optional<std::string>& withOrigin) {
    respondNow(answer(request, 405, "Method not allowed\n", "text/plain; charset=utf-8", withOrigin, methodsHeader));
  };
  const auto empty = [&](bool methodsHeader) { return answer(request, 200, "", "", origin, methodsHeader); };

  if (path == "/logs") {
    return answerLater(session, [self = shared_from_this(), request] {
      auto lines = self->hooks.readLogLines ? self->hooks.readLogLines() : std::vector<std::string>{};
      return self->answer(request, 200, logPageHtml(lines.value_or(std::vector<std::string>{})),
                          "text/html; charset=utf-8", std::nullopt, false);
    });
  }
  if (path == "/api/logs") {
    return answerLater(session, [self = shared_from_this(), request, origin] {
      auto lines = self->hooks.readLogLines ? self->hooks.readLogLines() : std::vector<std::string>{};
      return self->answer(request, 200, logLinesJson(lines), "application/json", origin, false);
    });
  }
  if (path == "/api/logs/clear") {
    if (method == http::verb::options) return respondNow(empty(true));
    if (method != http::verb::post) return notAllowed(true, origin);
    return answerLater(session, [self = shared_from_this(), request, origin] {
      if (self->hooks.clearLog) self->hooks.clearLog();
      return self->answer(request, 200, "", "", origin, true);
    });
  }
  if (path == "/api/reload") {
    if (method == http::verb::options) return respondNow(empty(true));
    if (method != http::verb::post) return notAllowed(true, origin);
    respondNow(answer(request, 200, "Reload initiated", "text/plain; charset=utf-8", origin, true));
    return later(timings.reloadDelay, hooks.onReload);
  }
  if (path == "/api/restart") {
    if (method != http::verb::post) return notAllowed(false, std::nullopt);
    respondNow(answer(request, 200, "Restart initiated", "text/plain; charset=utf-8", std::nullopt, false));
    return later(timings.restartDelay, hooks.onRestart);
  }
  if (path == "/api/forwarder/status") {
    if (method != http::verb::get) return notAllowed(false, origin);
    return answerLater(session, [self = shared_from_this(), request, origin] {
      const RemoteForwarderStatus status =
          self->hooks.forwarderStatus ? self->hooks.forwarderStatus() : RemoteForwarderStatus{};
      return self->answer(request, 200, forwarderStatusJson(status) + "\n", "application/json", origin, false);
    });
  }
  if (path == "/api/forwarder/connect" || path == "/api/forwarder/disconnect") {
    if (method == http::verb::options) return respondNow(empty(true));
    if (method != http::verb::post) return notAllowed(true, origin);
    const bool connect = path == "/api/forwarder/connect";
    return answerLater(session, [self = shared_from_this(), request, origin, connect] {
      const auto& callback = connect ? self->hooks.forwarderConnect : self->hooks.forwarderDisconnect;
      if (callback) callback();
      return self->answer(request, 200, "", "", origin, true);
    });
  }
  if (path == "/api/forwarder/stream") return openStatusStream(session, request, origin);
  if (path == "/api/events") {
    if (method != http::verb::get) return notAllowed(false, origin);
    return openEventStream(session, request, origin);
  }
  if (path.substr(0, kCallPrefix.size()) == kCallPrefix) {
    if (method == http::verb::options) return respondNow(empty(true));
    if (method != http::verb::post) return notAllowed(true, origin);
    return callBinding(session, request, std::string(path.substr(kCallPrefix.size())), origin);
  }
  if (path == "/ui") {
    HttpResponse moved = answer(request, 308, "", "", std::nullopt, false);
    moved.set(http::field::location, "/ui/" + std::string(request.target().substr(path.size())));
    return respondNow(std::move(moved));
  }
  if (path.substr(0, kUiPrefix.size()) == kUiPrefix) {
    if (method != http::verb::get && method != http::verb::head) return notAllowed(false, std::nullopt);
    return serveUi(session, request, path.substr(kUiPrefix.size()));
  }
  respondNow(answer(request, 404, "404 page not found\n", "text/plain; charset=utf-8", std::nullopt, false));
}

// The stream is not started yet, and nothing can end it before it is: a caller may subscribe to
// what it sends first, so no event falls between the response head and the subscription.
std::shared_ptr<EventStream> ControlService::State::takeOverForStream(const std::shared_ptr<HttpSession>& session,
                                                                      std::function<void()> alsoOnEnd) {
  return std::make_shared<EventStream>(session->takeOver(),
                                       [self = shared_from_this(), alsoOnEnd = std::move(alsoOnEnd)] {
                                         if (alsoOnEnd) alsoOnEnd();
                                         self->leave();
                                       });
}

void ControlService::State::startStream(const std::shared_ptr<EventStream>& stream,
                                        const std::optional<std::string>& origin) {
  std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\nConnection: keep-alive\r\n";
  if (origin) head += "Access-Control-Allow-Origin: " + *origin + "\r\nVary: Origin\r\n";
  head += "X-Content-Type-Options: nosniff\r\n\r\n";
  std::shared_ptr<HttpServer> current;
  {
    std::lock_guard lock(mu);
    current = server;
  }
  if (current) current->connections()->add(stream);
  stream->start(std::move(head));
}

void ControlService::State::openStatusStream(const std::shared_ptr<HttpSession>& session, const HttpRequest&,
                                             const std::optional<std::string>& origin) {
  auto stream = takeOverForStream(session);
  startStream(stream, origin);
  const auto current = [self = shared_from_this()] {
    return self->hooks.forwarderStatus ? self->hooks.forwarderStatus() : RemoteForwarderStatus{};
  };
  // The status provider takes the settings and forwarder locks: sampled on a worker, sent on the strand.
  auto last = std::make_shared<std::optional<RemoteForwarderStatus>>();
  auto sample = [self = shared_from_this(), weak = std::weak_ptr<EventStream>(stream), current, last] {
    self->runtime.queryPool().post([weak, current, last] {
      const RemoteForwarderStatus status = current();
      auto open = weak.lock();
      if (!open) return;
      // Only this stream's samples touch `last`, one at a time: a tick every 2 s, each sample quick.
      if (*last && (*last)->connected == status.connected && (*last)->lastError == status.lastError &&
          (*last)->lastChange == status.lastChange && (*last)->autoReconnect == status.autoReconnect) {
        return;
      }
      *last = status;
      open->push("data: " + forwarderStatusJson(status) + "\n\n");
    });
  };
  sample();
  stream->every(timings.statusTick, sample);
}

void ControlService::State::openEventStream(const std::shared_ptr<HttpSession>& session, const HttpRequest&,
                                            const std::optional<std::string>& origin) {
  // The subscription ends with the stream; it is made before the head goes out, so the client
  // misses nothing published after its response began.
  auto unsubscribe = std::make_shared<std::function<void()>>();
  auto stream = takeOverForStream(session, [unsubscribe] {
    if (*unsubscribe) (*unsubscribe)();
  });
  if (hooks.subscribeEvents) {
    *unsubscribe = hooks.subscribeEvents(
        [weak = std::weak_ptr<EventStream>(stream)](const std::string& name, const std::string& payload) {
          if (auto open = weak.lock()) open->push("event: " + name + "\ndata: " + payload + "\n\n");
        });
  }
  startStream(stream, origin);
}

void ControlService::State::callBinding(const std::shared_ptr<HttpSession>& session, const HttpRequest& request,
                                        std::string operation, const std::optional<std::string>& origin) {
  answerLater(session, [self = shared_from_this(), request, origin, operation = std::move(operation)] {
    const auto failed = [&](unsigned status, const std::string& text) {
      return self->answer(request, status, htmlSafeJson(json::serialize(json::object{{"error", text}})) + "\n",
                          "application/json", origin, true);
    };
    json::array args;
    if (!request.body().empty()) {
      boost::system::error_code ec;
      json::value parsed = json::parse(request.body(), ec);
      if (ec || !parsed.is_array()) return failed(400, "arguments must be a JSON array");
      args = std::move(parsed.get_array());
    }
    auto result = self->hooks.callBinding ? self->hooks.callBinding(operation, args) : std::nullopt;
    if (!result) return failed(404, "unknown operation: " + operation);
    if (!*result) return failed(422, result->error());
    return self->answer(request, 200, htmlSafeJson(json::serialize(**result)) + "\n", "application/json", origin, true);
  });
}

void ControlService::State::serveUi(const std::shared_ptr<HttpSession>& session, const HttpRequest& request,
                                    std::string_view path) {
  std::string file(path.empty() ? "index.html" : path);
  const auto content = hooks.uiFile ? hooks.uiFile(file) : std::nullopt;
  if (!content || file.find("..") != std::string::npos) {
    session->respond(answer(request, 404, "404 page not found\n", "text/plain; charset=utf-8", std::nullopt, false));
    return leave();
  }
  HttpResponse response = answer(request, 200, std::string(*content), contentTypeFor(file), std::nullopt, false);
  if (file == "index.html") {
    response.set(http::field::set_cookie, fmt::format("{}={}; Path=/ui/; HttpOnly; SameSite=Strict", kUiCookie, token));
  }
  session->respond(std::move(response));
  leave();
}

ControlService::ControlService(Runtime& runtime, ControlServiceHooks hooks, std::string token, ControlTimings timings)
    : runtime_(runtime), state_(std::make_shared<State>(runtime, std::move(hooks), std::move(token), timings)) {}

ControlService::~ControlService() { (void)stop(); }

Status ControlService::start() {
  std::lock_guard lock(state_->mu);
  if (state_->server) return fail("control service already running");
  if (state_->hooks.ensureLogDir) state_->hooks.ensureLogDir();
  HttpServerConfig config;
  config.scope = ListenScope::loopbackOnly;
  config.port = 0;
  config.handler = [weak = std::weak_ptr<State>(state_)](const std::shared_ptr<HttpSession>& session,
                                                         HttpRequest request) {
    if (auto state = weak.lock()) return state->handle(session, std::move(request));
    session->close();
  };
  auto server = HttpServer::start(runtime_.executor(), std::move(config));
  if (!server) return fail(server.error());
  state_->server = *server;
  state_->port = (*server)->port();
  state_->stopping = false;
  return {};
}

Status ControlService::stop() {
  std::shared_ptr<HttpServer> server;
  bool graceful = true;
  {
    std::unique_lock lock(state_->mu);
    if (!state_->server) return {};
    server = state_->server;
    state_->stopping = true;
    graceful = state_->idle.wait_for(lock, state_->timings.shutdownGrace, [this] { return state_->active == 0; });
    state_->server.reset();
  }
  server->stop();
  if (!graceful) return fail("context deadline exceeded");
  return {};
}

uint16_t ControlService::port() const {
  std::lock_guard lock(state_->mu);
  return state_->port;
}

bool ControlService::running() const {
  std::lock_guard lock(state_->mu);
  return state_->server != nullptr;
}

}  // namespace tavenly
