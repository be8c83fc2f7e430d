#include "control/control_service.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <map>
#include <set>

#include "common/frontend_files.h"
#include "control/control_guard.h"
#include "control/control_pages.h"
#include "control/event_stream.h"
#include "control/shell_event_feed.h"
#include "net/worker_pool.h"

namespace tavenly {
namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace json = boost::json;

namespace {

constexpr std::string_view kCallPrefix = "/api/call/";
constexpr std::string_view kUiPrefix = "/ui/";

// Requests answered at once by the service's own workers; more wait their turn. Apart from the
// runtime's pools, so print jobs filling those never leave a window without its answers.
constexpr size_t kServiceThreads = 16;

std::string_view targetPath(std::string_view target) { return target.substr(0, target.find('?')); }

std::string_view headerValue(const HttpRequest& request, http::field field) {
  const auto found = request.find(field);
  return found == request.end() ? std::string_view() : std::string_view(found->value());
}

bool isUiPath(std::string_view path) { return path == "/ui" || path.starts_with(kUiPrefix); }

// The methods a route answers, for its 405s and its preflights; `optionsAccepted` marks the
// routes whose own answer to OPTIONS is the empty 200 that pages rely on.
struct RouteMethods {
  std::string_view allowed;
  bool optionsAccepted = false;
};

std::optional<RouteMethods> methodsOf(std::string_view path) {
  if (path == "/logs" || path == "/api/logs" || isUiPath(path)) return RouteMethods{"GET, HEAD"};
  if (path == "/api/logs/clear" || path == "/api/reload" || path == "/api/forwarder/connect" ||
      path == "/api/forwarder/disconnect" || path.starts_with(kCallPrefix)) {
    return RouteMethods{"POST, OPTIONS", true};
  }
  if (path == "/api/restart") return RouteMethods{"POST"};
  if (path == "/api/forwarder/status" || path == "/api/forwarder/stream" || path == "/api/events") {
    return RouteMethods{"GET"};
  }
  return std::nullopt;
}

bool listsMethod(std::string_view allowed, std::string_view method) {
  while (!method.empty() && !allowed.empty()) {
    const size_t comma = allowed.find(',');
    std::string_view one = allowed.substr(0, comma);
    while (!one.empty() && one.front() == ' ') one.remove_prefix(1);
    if (one == method) return true;
    if (comma == std::string_view::npos) break;
    allowed.remove_prefix(comma + 1);
  }
  return false;
}

bool sameStatus(const RemoteForwarderStatus& a, const RemoteForwarderStatus& b) {
  return a.connected == b.connected && a.lastError == b.lastError && a.lastChange == b.lastChange &&
         a.autoReconnect == b.autoReconnect;
}

std::string contentTypeFor(std::string_view path) {
  const std::string_view type = frontendMediaType(path);
  // The built files are UTF-8; saying so spares the browser a guess.
  if (type.starts_with("text/")) return std::string(type) + "; charset=utf-8";
  return std::string(type);
}

// What one status stream remembers between its samples.
struct StatusSampling {
  std::atomic<bool> busy{false};  // a sample is on its way: the next tick skips
  std::mutex mu;
  std::optional<RemoteForwarderStatus> last;  // guarded by mu
};

}  // namespace

struct ControlService::State : std::enable_shared_from_this<ControlService::State> {
  Runtime& runtime;
  ControlServiceHooks hooks;
  std::string token;
  ControlTimings timings;

  mutable std::mutex mu;  // guards everything below
  std::condition_variable idle;
  std::shared_ptr<HttpServer> server;
  std::unique_ptr<WorkerPool> pool;
  uint16_t port = 0;
  bool stopping = false;
  size_t active = 0;  // requests being answered and open streams
  std::set<std::shared_ptr<asio::steady_timer>> delayed;
  std::map<uint64_t, std::weak_ptr<EventStream>> streams;
  uint64_t lastStreamId = 0;
  // Set once a stop has waited: work queued on the pool but not begun is dropped, not run.
  std::atomic<bool> closed{false};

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

  // Queues `work` on the service's workers; false once the service has stopped. Work whose
  // turn comes after the stop has waited is dropped (its connection is closed by the stop).
  bool onWorker(std::function<void()> work) {
    std::lock_guard lock(mu);
    if (!pool) return false;
    pool->post([self = shared_from_this(), work = std::move(work)] {
      if (self->closed.load()) return;
      const State* outer = std::exchange(currentWorkerOf, self.get());
      work();
      currentWorkerOf = outer;
    });
    return true;
  }

  // The service whose worker runs the calling thread, if any.
  static thread_local const State* currentWorkerOf;

  HttpResponse answer(const HttpRequest& request, unsigned status, std::string body, std::string_view contentType,
                      const std::optional<std::string>& origin, std::string_view methods) const {
    HttpResponse response(static_cast<http::status>(status), request.version());
    if (!contentType.empty()) response.set(http::field::content_type, contentType);
    response.set("X-Content-Type-Options", "nosniff");
    // The front end's address holds the token: no link it follows may pass it on.
    response.set("Referrer-Policy", "no-referrer");
    response.set(http::field::cache_control, "no-store");
    if (origin) {
      response.set(http::field::access_control_allow_origin, *origin);
      response.set(http::field::vary, "Origin");
      response.set(http::field::access_control_allow_headers, "Authorization, Content-Type");
    }
    if (!methods.empty()) response.set(http::field::access_control_allow_methods, methods);
    response.keep_alive(request.keep_alive());
    response.body() = std::move(body);
    response.prepare_payload();
    return response;
  }

  // Runs `work` on a worker, so a slow callback never holds an I/O thread, then answers. A
  // request whose turn comes after the stop is dropped with its connection.
  void answerLater(const std::shared_ptr<HttpSession>& session, std::function<HttpResponse()> work) {
    const bool queued = onWorker([self = shared_from_this(), session, work = std::move(work)] {
      session->respond(work());
      self->leave();
    });
    if (!queued) {
      session->close();
      leave();
    }
  }

  // Runs `callback` after `delay` on a worker, unless a stop comes first; a stop waits for
  // one already running.
  void later(std::chrono::milliseconds delay, std::function<void()> callback) {
    if (!callback) return;
    std::lock_guard lock(mu);
    if (stopping) return;
    auto timer = std::make_shared<asio::steady_timer>(runtime.executor(), delay);
    delayed.insert(timer);
    timer->async_wait([self = shared_from_this(), timer, callback = std::move(callback)](boost::system::error_code ec) {
      {
        std::lock_guard held(self->mu);
        self->delayed.erase(timer);
        if (ec || self->stopping) return;
      }
      (void)self->onWorker(callback);
    });
  }

  void handle(const std::shared_ptr<HttpSession>& session, HttpRequest request);
  void preflight(const std::shared_ptr<HttpSession>& session, const HttpRequest& request, std::string_view path,
                 const std::optional<std::string>& origin);
  void route(const std::shared_ptr<HttpSession>& session, const HttpRequest& request, std::string_view path,
             const std::optional<std::string>& origin);
  void openStatusStream(const std::shared_ptr<HttpSession>& session, const std::optional<std::string>& origin);
  void openEventStream(const std::shared_ptr<HttpSession>& session, const std::optional<std::string>& origin);
  std::shared_ptr<EventStream> takeOverForStream(const std::shared_ptr<HttpSession>& session,
                                                 std::function<void()> alsoOnEnd = {});
  void startStream(const std::shared_ptr<EventStream>& stream, const std::optional<std::string>& origin);
  void serveUi(const std::shared_ptr<HttpSession>& session, const HttpRequest& request, std::string_view path);
  void callBinding(const std::shared_ptr<HttpSession>& session, const HttpRequest& request, std::string operation,
                   const std::optional<std::string>& origin);
};

thread_local const ControlService::State* ControlService::State::currentWorkerOf = nullptr;

void ControlService::State::handle(const std::shared_ptr<HttpSession>& session, HttpRequest request) {
  if (!enter()) {
    request.keep_alive(false);
    return session->respond(HttpSession::plainResponse(request, 503, "Service Unavailable\n"));
  }
  const std::string_view path = targetPath(request.target());
  const std::string queryToken = tokenParameter(request.target());
  const ControlRequestFacts facts{request.method_string(), headerValue(request, http::field::host), queryToken,
                                  headerValue(request, http::field::authorization)};
  const ControlAccess access = decideControlAccess(facts, token, port);
  if (access == ControlAccess::wrongHost) {
    session->respond(HttpSession::plainResponse(request, 421, "Misdirected Request\n"));
    return leave();
  }
  const auto origin = allowedCorsOrigin(headerValue(request, http::field::origin));
  // A preflight carries no credentials, so OPTIONS never reaches what a route does, token or not.
  if (request.method() == http::verb::options) return preflight(session, request, path, origin);
  // The front end's own files hold nothing secret: a browser loads them without the token, which
  // lives in the page's address and goes out in a header, never in a cookie.
  if (isUiPath(path)) return route(session, request, path, origin);
  if (access == ControlAccess::unauthorized) {
    session->respond(HttpSession::plainResponse(request, 401, "Unauthorized\n"));
    return leave();
  }
  route(session, request, path, origin);
}

void ControlService::State::preflight(const std::shared_ptr<HttpSession>& session, const HttpRequest& request,
                                      std::string_view path, const std::optional<std::string>& origin) {
  const auto methods = methodsOf(path);
  HttpResponse response = [&] {
    if (!methods) return answer(request, 404, "404 page not found\n", "text/plain; charset=utf-8", std::nullopt, "");
    if (methods->optionsAccepted) return answer(request, 200, "", "", origin, methods->allowed);
    // Other routes do not take OPTIONS themselves, but the program's own pages must still be
    // told that the method they are about to use is allowed.
    const std::string_view asked = headerValue(request, http::field::access_control_request_method);
    if (origin && listsMethod(methods->allowed, asked)) return answer(request, 200, "", "", origin, methods->allowed);
    return answer(request, 405, "Method not allowed\n", "text/plain; charset=utf-8", origin, "");
  }();
  session->respond(std::move(response));
  leave();
}

void ControlService::State::route(const std::shared_ptr<HttpSession>& session, const HttpRequest& request,
                                  std::string_view path, const std::optional<std::string>& origin) {
  const auto respondNow = [&](HttpResponse response) {
    session->respond(std::move(response));
    leave();
  };
  const auto methods = methodsOf(path);
  if (!methods) {
    return respondNow(answer(request, 404, "404 page not found\n", "text/plain; charset=utf-8", std::nullopt, ""));
  }
  if (!listsMethod(methods->allowed, request.method_string())) {
    const bool cors = path != "/api/restart" && !isUiPath(path);
    return respondNow(answer(request, 405, "Method not allowed\n", "text/plain; charset=utf-8",
                             cors ? origin : std::nullopt, methods->optionsAccepted ? methods->allowed : ""));
  }
  const std::string_view postMethods = "POST, OPTIONS";

  if (path == "/logs") {
    return answerLater(session, [self = shared_from_this(), request] {
      auto lines = self->hooks.readLogLines ? self->hooks.readLogLines() : std::vector<std::string>{};
      return self->answer(request, 200, logPageHtml(lines.value_or(std::vector<std::string>{})),
                          "text/html; charset=utf-8", std::nullopt, "");
    });
  }
  if (path == "/api/logs") {
    return answerLater(session, [self = shared_from_this(), request, origin] {
      auto lines = self->hooks.readLogLines ? self->hooks.readLogLines() : std::vector<std::string>{};
      return self->answer(request, 200, logLinesJson(lines), "application/json", origin, "");
    });
  }
  if (path == "/api/logs/clear") {
    return answerLater(session, [self = shared_from_this(), request, origin, postMethods] {
      if (self->hooks.clearLog) self->hooks.clearLog();
      return self->answer(request, 200, "", "", origin, postMethods);
    });
  }
  if (path == "/api/reload") {
    respondNow(answer(request, 200, "Reload initiated", "text/plain; charset=utf-8", origin, postMethods));
    return later(timings.reloadDelay, hooks.onReload);
  }
  if (path == "/api/restart") {
    respondNow(answer(request, 200, "Restart initiated", "text/plain; charset=utf-8", std::nullopt, ""));
    return later(timings.restartDelay, hooks.onRestart);
  }
  if (path == "/api/forwarder/status") {
    return answerLater(session, [self = shared_from_this(), request, origin] {
      const RemoteForwarderStatus status =
          self->hooks.forwarderStatus ? self->hooks.forwarderStatus() : RemoteForwarderStatus{};
      return self->answer(request, 200, forwarderStatusJson(status) + "\n", "application/json", origin, "");
    });
  }
  if (path == "/api/forwarder/connect" || path == "/api/forwarder/disconnect") {
    const bool connect = path == "/api/forwarder/connect";
    return answerLater(session, [self = shared_from_this(), request, origin, connect, postMethods] {
      const auto& callback = connect ? self->hooks.forwarderConnect : self->hooks.forwarderDisconnect;
      if (callback) callback();
      return self->answer(request, 200, "", "", origin, postMethods);
    });
  }
  if (path == "/api/forwarder/stream") return openStatusStream(session, origin);
  if (path == "/api/events") return openEventStream(session, origin);
  if (path.starts_with(kCallPrefix)) {
    return callBinding(session, request, std::string(path.substr(kCallPrefix.size())), origin);
  }
  if (path == "/ui") {
    HttpResponse moved = answer(request, 308, "", "", std::nullopt, "");
    moved.set(http::field::location, "/ui/" + std::string(request.target().substr(path.size())));
    return respondNow(std::move(moved));
  }
  serveUi(session, request, path.substr(kUiPrefix.size()));
}

// The stream is not started yet, and nothing can end it before it is: a caller may subscribe to
// what it sends first, so no event falls between the response head and the subscription.
std::shared_ptr<EventStream> ControlService::State::takeOverForStream(const std::shared_ptr<HttpSession>& session,
                                                                      std::function<void()> alsoOnEnd) {
  auto id = std::make_shared<std::atomic<uint64_t>>(0);
  auto stream = std::make_shared<EventStream>(session->takeOver(),
                                              [self = shared_from_this(), id, alsoOnEnd = std::move(alsoOnEnd)] {
                                                if (alsoOnEnd) alsoOnEnd();
                                                {
                                                  std::lock_guard lock(self->mu);
                                                  self->streams.erase(id->load());
                                                }
                                                self->leave();
                                              });
  std::lock_guard lock(mu);
  id->store(++lastStreamId);
  streams.emplace(id->load(), stream);
  return stream;
}

void ControlService::State::startStream(const std::shared_ptr<EventStream>& stream,
                                        const std::optional<std::string>& origin) {
  std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\nConnection: keep-alive\r\n";
  if (origin) head += "Access-Control-Allow-Origin: " + *origin + "\r\nVary: Origin\r\n";
  head += "X-Content-Type-Options: nosniff\r\n\r\n";
  stream->start(std::move(head));
  // A stop that began while this stream was being set up has already closed the others.
  bool late = false;
  {
    std::lock_guard lock(mu);
    late = stopping;
  }
  if (late) stream->close();
}

void ControlService::State::openStatusStream(const std::shared_ptr<HttpSession>& session,
                                             const std::optional<std::string>& origin) {
  auto stream = takeOverForStream(session);
  startStream(stream, origin);
  // The status provider takes the settings and forwarder locks: sampled on a worker, one sample
  // at a time per stream, so a busy worker pool never has two samples race or overtake.
  auto sampling = std::make_shared<StatusSampling>();
  auto sample = [self = shared_from_this(), weak = std::weak_ptr<EventStream>(stream), sampling] {
    if (sampling->busy.exchange(true)) return;
    const bool queued = self->onWorker([self, weak, sampling] {
      const RemoteForwarderStatus status =
          self->hooks.forwarderStatus ? self->hooks.forwarderStatus() : RemoteForwarderStatus{};
      if (auto open = weak.lock()) {
        std::lock_guard lock(sampling->mu);
        if (!sampling->last || !sameStatus(*sampling->last, status)) {
          sampling->last = status;
          open->push("data: " + forwarderStatusJson(status) + "\n\n", "status");
        }
      }
      sampling->busy.store(false);
    });
    if (!queued) sampling->busy.store(false);
  };
  sample();
  stream->every(timings.statusTick, sample);
}

void ControlService::State::openEventStream(const std::shared_ptr<HttpSession>& session,
                                            const std::optional<std::string>& origin) {
  // The subscription ends with the stream; it is made before the head goes out, so the client
  // misses nothing published after its response began.
  auto unsubscribe = std::make_shared<std::function<void()>>();
  auto unsubscribeMu = std::make_shared<std::mutex>();
  auto stream = takeOverForStream(session, [unsubscribe, unsubscribeMu] {
    std::lock_guard lock(*unsubscribeMu);
    if (*unsubscribe) std::exchange(*unsubscribe, nullptr)();
  });
  if (hooks.subscribeEvents) {
    auto cancel = hooks.subscribeEvents(
        [weak = std::weak_ptr<EventStream>(stream)](const std::string& name, const std::string& payload) {
          auto open = weak.lock();
          if (!open) return;
          // A page only needs the newest count and one reload notice, however far behind it is.
          const bool latestOnly = ShellEventFeed::latestValueOnly(name) || name == "reload_settings";
          open->push("event: " + name + "\ndata: " + payload + "\n\n", latestOnly ? name : std::string());
        });
    std::lock_guard lock(*unsubscribeMu);
    *unsubscribe = std::move(cancel);
  }
  startStream(stream, origin);
}

void ControlService::State::callBinding(const std::shared_ptr<HttpSession>& session, const HttpRequest& request,
                                        std::string operation, const std::optional<std::string>& origin) {
  answerLater(session, [self = shared_from_this(), request, origin, operation = std::move(operation)] {
    const std::string_view postMethods = "POST, OPTIONS";
    const auto failed = [&](unsigned status, const std::string& text) {
      return self->answer(request, status, htmlSafeJson(json::serialize(json::object{{"error", text}})) + "\n",
                          "application/json", origin, postMethods);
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
    return self->answer(request, 200, htmlSafeJson(json::serialize(**result)) + "\n", "application/json", origin,
                        postMethods);
  });
}

void ControlService::State::serveUi(const std::shared_ptr<HttpSession>& session, const HttpRequest& request,
                                    std::string_view path) {
  std::string file(path.empty() ? "index.html" : path);
  const auto content = hooks.uiFile ? hooks.uiFile(file) : std::nullopt;
  if (!content || file.find("..") != std::string::npos) {
    session->respond(answer(request, 404, "404 page not found\n", "text/plain; charset=utf-8", std::nullopt, ""));
    return leave();
  }
  session->respond(answer(request, 200, std::string(*content), contentTypeFor(file), std::nullopt, ""));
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
  state_->closed.store(false);
  state_->active = 0;
  state_->pool = std::make_unique<WorkerPool>(kServiceThreads);
  return {};
}

Status ControlService::stop() {
  std::shared_ptr<HttpServer> server;
  std::unique_ptr<WorkerPool> pool;
  std::vector<std::shared_ptr<EventStream>> streams;
  bool graceful = true;
  {
    std::unique_lock lock(state_->mu);
    if (!state_->server) return {};
    server = state_->server;
    state_->stopping = true;
    // Delayed work not begun never runs: a reload after the stop would restart what it stopped.
    for (const auto& timer : state_->delayed) timer->cancel();
    state_->delayed.clear();
    // Streams never end by themselves; they go first, so the grace is for requests only.
    for (const auto& [id, weak] : state_->streams) {
      if (auto stream = weak.lock()) streams.push_back(std::move(stream));
    }
  }
  for (const auto& stream : streams) stream->close();
  {
    std::unique_lock lock(state_->mu);
    graceful = state_->idle.wait_for(lock, state_->timings.shutdownGrace, [this] { return state_->active == 0; });
    state_->server.reset();
    state_->closed.store(true);
    pool = std::move(state_->pool);
  }
  server->stop();
  // Work already running (a reload, a binding call) is waited for: nothing of it may outlive
  // the owner of the hooks. What was still queued is dropped. A stop asked for by the service's
  // own work cannot wait for itself: its pool is let go on a thread that can.
  if (State::currentWorkerOf == state_.get()) {
    runtime_.jobPool().post([held = std::shared_ptr<WorkerPool>(std::move(pool))] {});
  }
  pool.reset();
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
