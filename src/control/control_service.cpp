#include "control/control_service.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <cassert>
#include <map>
#include <set>
#include <variant>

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

// Requests answered at once by the service's own workers; more wait their turn. Apart from the
// runtime's pools, so print jobs filling those never leave a window without its answers.
constexpr size_t kServiceThreads = 16;

std::string_view targetPath(std::string_view target) { return target.substr(0, target.find('?')); }

std::string_view headerValue(const HttpRequest& request, http::field field) {
  const auto found = request.find(field);
  return found == request.end() ? std::string_view() : std::string_view(found->value());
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
  std::optional<std::string> last;  // the last status sent, as sent; guarded by mu
};

// The controller's operations behind the routes that are not plain reads.
constexpr const char* kReloadOperation = "Reload";
constexpr const char* kStatusOperation = "GetRemoteForwarderStatus";
constexpr const char* kConnectOperation = "ConnectRemoteForwarder";
constexpr const char* kDisconnectOperation = "DisconnectRemoteForwarder";

// How a route answers: at once on the I/O thread; later, from work run on the service's
// workers; at once, with an action run after a delay; or with a stream it keeps open.
enum class AnswerKind { now, later, delayed, stream };

// A request as a route sees it; the route may take the request.
struct RouteCall {
  HttpRequest request;
  std::string path;
  std::optional<std::string> origin;  // the program's own page asking, if it is one
};

// Work whose response is sent when it returns; it runs on a worker, so a slow operation never
// holds an I/O thread.
struct LaterAnswer {
  std::function<HttpResponse()> work;
};

// A response sent at once and an action run after `delay`, unless the service stops first.
struct DelayedAction {
  HttpResponse response;
  std::chrono::milliseconds delay{0};
  std::function<void()> action;
};

// A server-sent event stream. `subscribe` runs before the response head goes out, so nothing
// published after the head is missed, and returns what ends the subscription with the stream
// (or nothing); `started` runs once the head is out.
struct StreamOpening {
  std::optional<std::string> origin;  // the program's own page asking, if it is one
  std::function<std::function<void()>(const std::shared_ptr<EventStream>&)> subscribe;
  std::function<void(const std::shared_ptr<EventStream>&)> started;
};

// What a route returns: what to do; the service does it.
using RouteOutcome = std::variant<HttpResponse, LaterAnswer, DelayedAction, StreamOpening>;

template <typename... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <typename... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace

struct ControlService::State : std::enable_shared_from_this<ControlService::State> {
  // Counts one request or open stream as in progress for as long as any copy of it lives; a
  // stop waits (within its grace) for the count to reach zero. Copies share the one count, so
  // it can travel in the work and the end handlers that finish the request.
  class Ticket {
   public:
    // Returns a ticket, or none once the service is stopping.
    static std::optional<Ticket> take(const std::shared_ptr<State>& state) {
      {
        std::lock_guard lock(state->mu);
        if (state->stopping) return std::nullopt;
        ++state->active;
      }
      return Ticket(std::shared_ptr<void>(nullptr, [state](void*) { state->leave(); }));
    }

   private:
    explicit Ticket(std::shared_ptr<void> held) : held_(std::move(held)) {}
    std::shared_ptr<void> held_;
  };

  // One operation of the service: its path, the methods it answers, whether the run's token is
  // needed, whether the program's pages may read its refusals, how it answers and what it does.
  // A method list with OPTIONS means the route answers preflights itself (an empty 200).
  struct Route {
    std::string_view path;
    bool prefix;  // `path` starts the paths it serves
    std::string_view methods;
    bool needsToken;
    bool crossOrigin;
    AnswerKind answer;
    RouteOutcome (State::*run)(RouteCall& call);
  };
  static const Route kRoutes[];
  static const Route* findRoute(std::string_view path);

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

  HttpResponse notFound(const HttpRequest& request) const {
    return answer(request, 404, "404 page not found\n", "text/plain; charset=utf-8", std::nullopt, "");
  }

  // Runs `operation` of the controller's table; an empty optional when there is no table or no
  // such operation.
  std::optional<Result<json::value>> operate(const std::string& operation, const json::array& args = {}) const {
    if (!hooks.callBinding) return std::nullopt;
    return hooks.callBinding(operation, args);
  }

  // Runs `operation`, whose result only says whether it worked: the routes answer alike.
  void runAction(const char* operation) const { (void)operate(operation); }

  // The forwarder's status as the routes send it; all-zero when it cannot be had.
  std::string forwarderStatusText() const {
    auto status = operate(kStatusOperation);
    if (status && *status) return htmlSafeJson(json::serialize(**status));
    return forwarderStatusJson(RemoteForwarderStatus{});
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
  HttpResponse preflight(const HttpRequest& request, const Route* route, const std::optional<std::string>& origin);
  void execute(Ticket ticket, const std::shared_ptr<HttpSession>& session, RouteOutcome&& outcome);
  void openStream(Ticket ticket, const std::shared_ptr<HttpSession>& session, StreamOpening opening);

  // The routes.
  RouteOutcome logPage(RouteCall& call);
  RouteOutcome logLines(RouteCall& call);
  RouteOutcome clearLog(RouteCall& call);
  RouteOutcome reload(RouteCall& call);
  RouteOutcome restart(RouteCall& call);
  RouteOutcome forwarderStatus(RouteCall& call);
  RouteOutcome forwarderConnect(RouteCall& call);
  RouteOutcome forwarderDisconnect(RouteCall& call);
  RouteOutcome forwarderStream(RouteCall& call);
  RouteOutcome shellEvents(RouteCall& call);
  RouteOutcome callOperation(RouteCall& call);
  RouteOutcome uiRedirect(RouteCall& call);
  RouteOutcome uiFile(RouteCall& call);

  // The answer of a POST route whose work has no result of its own.
  LaterAnswer afterAction(RouteCall& call, std::function<void()> action) {
    return {[self = shared_from_this(), request = std::move(call.request), origin = std::move(call.origin),
             action = std::move(action)] {
      action();
      return self->answer(request, 200, "", "", origin, kPostMethods);
    }};
  }

  static constexpr std::string_view kPostMethods = "POST, OPTIONS";
};

thread_local const ControlService::State* ControlService::State::currentWorkerOf = nullptr;

// Exact paths first; a prefix route serves the paths below it that no exact route names.
const ControlService::State::Route ControlService::State::kRoutes[] = {
    {"/logs", false, "GET, HEAD", true, true, AnswerKind::later, &State::logPage},
    {"/api/logs", false, "GET, HEAD", true, true, AnswerKind::later, &State::logLines},
    {"/api/logs/clear", false, kPostMethods, true, true, AnswerKind::later, &State::clearLog},
    {"/api/reload", false, kPostMethods, true, true, AnswerKind::delayed, &State::reload},
    {"/api/restart", false, "POST", true, false, AnswerKind::now, &State::restart},
    {"/api/forwarder/status", false, "GET", true, true, AnswerKind::later, &State::forwarderStatus},
    {"/api/forwarder/connect", false, kPostMethods, true, true, AnswerKind::later, &State::forwarderConnect},
    {"/api/forwarder/disconnect", false, kPostMethods, true, true, AnswerKind::later, &State::forwarderDisconnect},
    {"/api/forwarder/stream", false, "GET", true, true, AnswerKind::stream, &State::forwarderStream},
    {"/api/events", false, "GET", true, true, AnswerKind::stream, &State::shellEvents},
    {"/api/call/", true, kPostMethods, true, true, AnswerKind::later, &State::callOperation},
    // The front end's own files hold nothing secret: a browser loads them without the token,
    // which lives in the page's address and goes out in a header, never in a cookie.
    {"/ui", false, "GET, HEAD", false, false, AnswerKind::now, &State::uiRedirect},
    {"/ui/", true, "GET, HEAD", false, false, AnswerKind::now, &State::uiFile},
};

const ControlService::State::Route* ControlService::State::findRoute(std::string_view path) {
  for (const Route& route : kRoutes) {
    if (route.path == path) return &route;
  }
  for (const Route& route : kRoutes) {
    if (route.prefix && path.starts_with(route.path)) return &route;
  }
  return nullptr;
}

void ControlService::State::handle(const std::shared_ptr<HttpSession>& session, HttpRequest request) {
  auto ticket = Ticket::take(shared_from_this());
  if (!ticket) {
    request.keep_alive(false);
    return session->respond(HttpSession::plainResponse(request, 503, "Service Unavailable\n"));
  }
  const std::string_view path = targetPath(request.target());
  const std::string queryToken = tokenParameter(request.target());
  const ControlRequestFacts facts{request.method_string(), headerValue(request, http::field::host), queryToken,
                                  headerValue(request, http::field::authorization)};
  const ControlAccess access = decideControlAccess(facts, token, port);
  if (access == ControlAccess::wrongHost) {
    return session->respond(HttpSession::plainResponse(request, 421, "Misdirected Request\n"));
  }
  const auto origin = allowedCorsOrigin(headerValue(request, http::field::origin));
  const Route* route = findRoute(path);
  // A preflight carries no credentials, so OPTIONS never reaches what a route does, token or not.
  if (request.method() == http::verb::options) return session->respond(preflight(request, route, origin));
  if ((!route || route->needsToken) && access == ControlAccess::unauthorized) {
    return session->respond(HttpSession::plainResponse(request, 401, "Unauthorized\n"));
  }
  if (!route) return session->respond(notFound(request));
  if (!listsMethod(route->methods, request.method_string())) {
    const bool answersPreflights = listsMethod(route->methods, "OPTIONS");
    return session->respond(answer(request, 405, "Method not allowed\n", "text/plain; charset=utf-8",
                                   route->crossOrigin ? origin : std::nullopt,
                                   answersPreflights ? route->methods : ""));
  }
  std::string routedPath(path);  // `path` views the request, which the call takes
  RouteCall call{std::move(request), std::move(routedPath), origin};
  RouteOutcome outcome = (this->*route->run)(call);
  // The outcome's alternatives are listed in the order of AnswerKind; an entry that names
  // another kind than its function gives is a slip in the table.
  assert(outcome.index() == static_cast<size_t>(route->answer));
  execute(std::move(*ticket), session, std::move(outcome));
}

HttpResponse ControlService::State::preflight(const HttpRequest& request, const Route* route,
                                              const std::optional<std::string>& origin) {
  if (!route) return notFound(request);
  if (listsMethod(route->methods, "OPTIONS")) return answer(request, 200, "", "", origin, route->methods);
  // Other routes do not take OPTIONS themselves, but the program's own pages must still be
  // told that the method they are about to use is allowed.
  const std::string_view asked = headerValue(request, http::field::access_control_request_method);
  if (origin && listsMethod(route->methods, asked)) return answer(request, 200, "", "", origin, route->methods);
  return answer(request, 405, "Method not allowed\n", "text/plain; charset=utf-8", origin, "");
}

// The one place where what a route asked for is done; the ticket goes with whatever finishes
// the request, so the request counts as in progress until its answer is out or its stream ends.
void ControlService::State::execute(Ticket ticket, const std::shared_ptr<HttpSession>& session,
                                    RouteOutcome&& outcome) {
  std::visit(Overloaded{
                 [&](HttpResponse& response) { session->respond(std::move(response)); },
                 [&](LaterAnswer& deferred) {
                   // A request whose turn comes after the stop is dropped with its connection.
                   const bool queued =
                       onWorker([session, ticket, work = std::move(deferred.work)] { session->respond(work()); });
                   if (!queued) session->close();
                 },
                 [&](DelayedAction& delayedAction) {
                   session->respond(std::move(delayedAction.response));
                   later(delayedAction.delay, std::move(delayedAction.action));
                 },
                 [&](StreamOpening& opening) { openStream(std::move(ticket), session, std::move(opening)); },
             },
             outcome);
}

// The stream is not started yet, and nothing can end it before it is: the subscription is made
// first, so no event falls between the response head and the subscription.
void ControlService::State::openStream(Ticket ticket, const std::shared_ptr<HttpSession>& session,
                                       StreamOpening opening) {
  auto id = std::make_shared<std::atomic<uint64_t>>(0);
  auto unsubscribe = std::make_shared<std::function<void()>>();
  auto unsubscribeMu = std::make_shared<std::mutex>();
  auto stream = std::make_shared<EventStream>(
      session->takeOver(), [self = shared_from_this(), id, unsubscribe, unsubscribeMu, ticket = std::move(ticket)] {
        {
          std::lock_guard lock(*unsubscribeMu);
          if (*unsubscribe) std::exchange(*unsubscribe, nullptr)();
        }
        std::lock_guard lock(self->mu);
        self->streams.erase(id->load());
      });
  {
    std::lock_guard lock(mu);
    id->store(++lastStreamId);
    streams.emplace(id->load(), stream);
  }
  if (opening.subscribe) {
    auto cancel = opening.subscribe(stream);
    std::lock_guard lock(*unsubscribeMu);
    *unsubscribe = std::move(cancel);
  }
  std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\nConnection: keep-alive\r\n";
  if (opening.origin) head += "Access-Control-Allow-Origin: " + *opening.origin + "\r\nVary: Origin\r\n";
  head += "X-Content-Type-Options: nosniff\r\n\r\n";
  stream->start(std::move(head));
  // A stop that began while this stream was being set up has already closed the others.
  bool late = false;
  {
    std::lock_guard lock(mu);
    late = stopping;
  }
  if (late) return stream->close();
  if (opening.started) opening.started(stream);
}

RouteOutcome ControlService::State::logPage(RouteCall& call) {
  return LaterAnswer{[self = shared_from_this(), request = std::move(call.request)] {
    auto lines = self->hooks.readLogLines ? self->hooks.readLogLines() : std::vector<std::string>{};
    return self->answer(request, 200, logPageHtml(lines.value_or(std::vector<std::string>{})),
                        "text/html; charset=utf-8", std::nullopt, "");
  }};
}

RouteOutcome ControlService::State::logLines(RouteCall& call) {
  return LaterAnswer{[self = shared_from_this(), request = std::move(call.request), origin = std::move(call.origin)] {
    auto lines = self->hooks.readLogLines ? self->hooks.readLogLines() : std::vector<std::string>{};
    return self->answer(request, 200, logLinesJson(lines), "application/json", origin, "");
  }};
}

RouteOutcome ControlService::State::clearLog(RouteCall& call) {
  return afterAction(call, [self = shared_from_this()] {
    if (self->hooks.clearLog) self->hooks.clearLog();
  });
}

// Answered before the reload begins: the caller has its answer before the main process acts.
RouteOutcome ControlService::State::reload(RouteCall& call) {
  return DelayedAction{
      answer(call.request, 200, "Reload initiated", "text/plain; charset=utf-8", call.origin, kPostMethods),
      timings.reloadDelay, [self = shared_from_this()] { self->runAction(kReloadOperation); }};
}

// The controller has no restart operation: the request is acknowledged and nothing else happens.
RouteOutcome ControlService::State::restart(RouteCall& call) {
  return answer(call.request, 200, "Restart initiated", "text/plain; charset=utf-8", std::nullopt, "");
}

RouteOutcome ControlService::State::forwarderStatus(RouteCall& call) {
  return LaterAnswer{[self = shared_from_this(), request = std::move(call.request), origin = std::move(call.origin)] {
    return self->answer(request, 200, self->forwarderStatusText() + "\n", "application/json", origin, "");
  }};
}

RouteOutcome ControlService::State::forwarderConnect(RouteCall& call) {
  return afterAction(call, [self = shared_from_this()] { self->runAction(kConnectOperation); });
}

RouteOutcome ControlService::State::forwarderDisconnect(RouteCall& call) {
  return afterAction(call, [self = shared_from_this()] { self->runAction(kDisconnectOperation); });
}

RouteOutcome ControlService::State::forwarderStream(RouteCall& call) {
  StreamOpening opening;
  opening.origin = std::move(call.origin);
  // The status takes the settings and forwarder locks: sampled on a worker, one sample at a time
  // per stream, so a busy worker pool never has two samples race or overtake.
  opening.started = [self = shared_from_this()](const std::shared_ptr<EventStream>& stream) {
    auto sampling = std::make_shared<StatusSampling>();
    auto sample = [self, weak = std::weak_ptr<EventStream>(stream), sampling] {
      if (sampling->busy.exchange(true)) return;
      const bool queued = self->onWorker([self, weak, sampling] {
        std::string status = self->forwarderStatusText();
        if (auto open = weak.lock()) {
          std::lock_guard lock(sampling->mu);
          if (sampling->last != status) {
            sampling->last = status;
            open->push("data: " + status + "\n\n", "status");
          }
        }
        sampling->busy.store(false);
      });
      if (!queued) sampling->busy.store(false);
    };
    sample();
    stream->every(self->timings.statusTick, sample);
  };
  return opening;
}

RouteOutcome ControlService::State::shellEvents(RouteCall& call) {
  StreamOpening opening;
  opening.origin = std::move(call.origin);
  opening.subscribe = [self = shared_from_this()](const std::shared_ptr<EventStream>& stream) {
    if (!self->hooks.subscribeEvents) return std::function<void()>();
    return self->hooks.subscribeEvents(
        [weak = std::weak_ptr<EventStream>(stream)](const std::string& name, const std::string& payload) {
          auto open = weak.lock();
          if (!open) return;
          // A page only needs the newest count and one reload notice, however far behind it is.
          const bool latestOnly = ShellEventFeed::latestValueOnly(name) || name == "reload_settings";
          open->push("event: " + name + "\ndata: " + payload + "\n\n", latestOnly ? name : std::string());
        });
  };
  return opening;
}

RouteOutcome ControlService::State::callOperation(RouteCall& call) {
  std::string operation = call.path.substr(std::string_view("/api/call/").size());
  return LaterAnswer{[self = shared_from_this(), request = std::move(call.request), origin = std::move(call.origin),
                      operation = std::move(operation)] {
    const auto failed = [&](unsigned status, const std::string& text) {
      return self->answer(request, status, htmlSafeJson(json::serialize(json::object{{"error", text}})) + "\n",
                          "application/json", origin, kPostMethods);
    };
    json::array args;
    if (!request.body().empty()) {
      boost::system::error_code ec;
      json::value parsed = json::parse(request.body(), ec);
      if (ec || !parsed.is_array()) return failed(400, "arguments must be a JSON array");
      args = std::move(parsed.get_array());
    }
    auto result = self->operate(operation, args);
    if (!result) return failed(404, "unknown operation: " + operation);
    if (!*result) return failed(422, result->error());
    return self->answer(request, 200, htmlSafeJson(json::serialize(**result)) + "\n", "application/json", origin,
                        kPostMethods);
  }};
}

RouteOutcome ControlService::State::uiRedirect(RouteCall& call) {
  HttpResponse moved = answer(call.request, 308, "", "", std::nullopt, "");
  moved.set(http::field::location, "/ui/" + std::string(call.request.target().substr(call.path.size())));
  return moved;
}

RouteOutcome ControlService::State::uiFile(RouteCall& call) {
  const std::string_view below = std::string_view(call.path).substr(std::string_view("/ui/").size());
  std::string file(below.empty() ? "index.html" : below);
  const auto content = hooks.uiFile ? hooks.uiFile(file) : std::nullopt;
  if (!content || file.find("..") != std::string::npos) return notFound(call.request);
  return answer(call.request, 200, std::string(*content), contentTypeFor(file), std::nullopt, "");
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
