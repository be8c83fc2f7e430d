// The control service on a real loopback port, driven over HTTP like a page or a browser would.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "control/control_service.h"
#include "control/shell_event_feed.h"
#include "forwarder/forwarder_status.h"
#include "net/runtime.h"
#include "support/http_call.h"
#include "support/raw_client.h"
#include "support/wait.h"

namespace tavenly {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::httpCall;
using testing::HttpReply;
using ::testing::Not;
using testing::RawClient;
using Clock = std::chrono::steady_clock;

// The token every service under test is started with. The refusal cases change its last character
// or append one.
constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

// What the hooks saw and what they answer; every member guarded by `mu`.
struct Recorder {
  std::mutex mu;
  std::condition_variable changed;
  // No value stands for a log that could not be read, an empty vector for a log without lines. The
  // service answers "null" for the first and "[]" for the second.
  std::optional<std::vector<std::string>> lines = std::vector<std::string>{};
  RemoteForwarderStatus status;
  int statusReads = 0;
  int clears = 0;
  int connects = 0;
  // Counted when the connect hook is entered, while `connects` is counted when it ends. A test can
  // thus tell that a request is inside the hook at this moment.
  int connectsBegun = 0;
  int disconnects = 0;
  int eventSubscribers = 0;
  // Holds the time at which each reload began; reloadsFinished counts those that also ended,
  // `reloadTakes` later.
  std::vector<Clock::time_point> reloads;
  std::chrono::milliseconds reloadTakes{0};
  int reloadsFinished = 0;
  // These delays make a hook slow on purpose. The hooks copy them under the lock and sleep without
  // it, so a slow hook does not keep tests or other hooks from the recorder.
  std::chrono::milliseconds connectDelay{0};
  std::chrono::milliseconds statusDelay{0};
  int samplingNow = 0;
  // The highest value samplingNow ever reached: two samples that overlap for a moment leave a 2
  // here for good.
  int mostSamplingAtOnce = 0;

  template <typename Predicate>
  bool waitFor(Predicate done, std::chrono::milliseconds limit = testing::kWaitLimit) {
    // `done` reads the recorder while this lock is held, so it must not lock `mu` itself. The
    // result is false when the limit passes first.
    std::unique_lock lock(mu);
    return testing::waitUntil(lock, changed, done, limit);
  }
  void touch() { changed.notify_all(); }
};

class ControlServiceTest : public ::testing::Test {
 protected:
  // Starting is a method of its own so that a test can stop this service and start another with
  // different timings.
  void SetUp() override { start(); }

  // Builds the hooks and replaces `service` and `port`. The recorder and the event feed are kept,
  // so counts carry over from one service to the next within a test.
  void start(ControlTimings timings = fastTimings()) {
    ControlServiceHooks hooks;
    hooks.readLogLines = [this] {
      std::lock_guard lock(rec.mu);
      return rec.lines;
    };
    hooks.clearLog = [this] {
      std::lock_guard lock(rec.mu);
      ++rec.clears;
      rec.touch();
    };
    // The controller's operations that the reload and forwarder routes run.
    auto reload = [this] {
      std::chrono::milliseconds takes;
      {
        std::lock_guard lock(rec.mu);
        // The beginning is recorded before the sleep and the end after it, which lets a test stop
        // the service in the middle of a reload.
        rec.reloads.push_back(Clock::now());
        takes = rec.reloadTakes;
        rec.touch();
      }
      std::this_thread::sleep_for(takes);
      std::lock_guard lock(rec.mu);
      ++rec.reloadsFinished;
      rec.touch();
    };
    auto status = [this] {
      std::chrono::milliseconds delay;
      {
        std::lock_guard lock(rec.mu);
        delay = rec.statusDelay;
        // The sample counts itself first, then the maximum is taken, so a sample running alone
        // gives 1.
        rec.mostSamplingAtOnce = std::max(rec.mostSamplingAtOnce, ++rec.samplingNow);
      }
      std::this_thread::sleep_for(delay);
      std::lock_guard lock(rec.mu);
      --rec.samplingNow;
      ++rec.statusReads;
      rec.touch();
      return rec.status;
    };
    auto connect = [this] {
      std::chrono::milliseconds delay;
      {
        std::lock_guard lock(rec.mu);
        delay = rec.connectDelay;
      }
      {
        // Announces the begun connect before sleeping, so a waiting test can act while the hook is
        // still busy.
        std::lock_guard lock(rec.mu);
        ++rec.connectsBegun;
        rec.touch();
      }
      std::this_thread::sleep_for(delay);
      std::lock_guard lock(rec.mu);
      ++rec.connects;
      rec.touch();
    };
    auto disconnect = [this] {
      std::lock_guard lock(rec.mu);
      ++rec.disconnects;
      rec.touch();
    };
    // The three kinds of result lead to different answers: a value is sent with 200, a failed
    // Result becomes 422 with its error text, and no value means an unknown operation, answered
    // 404.
    hooks.callBinding = [reload, status, connect, disconnect](
                            const std::string& operation,
                            const boost::json::array& args) -> std::optional<Result<boost::json::value>> {
      // For operations without a result: runs the action to its end and answers JSON null.
      const auto done = [](auto action) {
        action();
        return Result<boost::json::value>(boost::json::value(nullptr));
      };
      if (operation == "Reload") return done(reload);
      if (operation == "ConnectRemoteForwarder") return done(connect);
      if (operation == "DisconnectRemoteForwarder") return done(disconnect);
      if (operation == "GetRemoteForwarderStatus") {
        return Result<boost::json::value>(boost::json::value(forwarderStatusToJson(status())));
      }
      if (operation == "Echo") return Result<boost::json::value>(boost::json::value(args));
      if (operation == "Refuse") return Result<boost::json::value>(fail("refused <on purpose>"));
      return std::nullopt;
    };
    hooks.subscribeEvents = [this](ShellEventSink sink) -> std::function<void()> {
      {
        std::lock_guard lock(rec.mu);
        ++rec.eventSubscribers;
      }
      auto unsubscribe = feed.subscribe(std::move(sink));
      // Leaves the feed first and lowers the count afterwards, so a count of 0 means that the feed
      // has let go of the listener.
      return [this, unsubscribe] {
        unsubscribe();
        std::lock_guard lock(rec.mu);
        --rec.eventSubscribers;
        rec.touch();
      };
    };
    // Paths arrive without the /ui/ prefix, and /ui/ itself asks for index.html. The views point
    // to string literals, which live as long as the program.
    hooks.uiFile = [](std::string_view path) -> std::optional<std::string_view> {
      if (path == "index.html") return std::string_view("<html>ui</html>");
      if (path == "assets/app.js") return std::string_view("console.log(1)");
      return std::nullopt;
    };
    service = std::make_unique<ControlService>(runtime, std::move(hooks), kToken, timings);
    ASSERT_TRUE(service->start()) << "the service must listen";
    // Read again at every start, since a new service need not get the port of the one before.
    port = service->port();
    ASSERT_GT(port, 0);
  }

  static ControlTimings fastTimings() {
    ControlTimings timings;
    // The one timing shortened for these tests; the others keep their defaults unless a test sets
    // them.
    timings.statusTick = 300ms;
    return timings;
  }

  // A request with the token in the query, as the program's pages send it.
  HttpReply call(const std::string& method, const std::string& path, std::map<std::string, std::string> headers = {},
                 const std::string& body = "") {
    // Appends the token with the right separator: /api/logs becomes /api/logs?token=..., while a
    // path that already has a query gets &token=...
    const std::string target = path + (path.find('?') == std::string::npos ? "?" : "&") + "token=" + kToken;
    auto reply = httpCall(port, method, target, headers, body);
    EXPECT_TRUE(reply) << method << " " << path << ": " << (reply ? "" : reply.error());
    // A failed call is reported above and then yields an empty reply, so the caller's checks fail
    // without reading a missing value.
    return reply ? *reply : HttpReply{};
  }

  std::string streamRequest(const std::string& path) {
    // Written by hand for RawClient, because a stream's answer has no end to wait for. The Host
    // line must carry the right port, or the service answers 421.
    return "GET " + path + "?token=" + kToken + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  }

  // The hooks and the service use the runtime, the recorder and the feed. Declared before
  // `service`, these are destroyed after it.
  Runtime runtime;
  Recorder rec;
  ShellEventFeed feed;
  std::unique_ptr<ControlService> service;
  uint16_t port = 0;
};

TEST_F(ControlServiceTest, RoutesAnswerWithTheirMethodsHeadersAndBodies) {
  struct Case {
    const char* method;
    const char* path;
    int status;
    const char* body;         // nullptr: not checked here
    const char* contentType;  // "" when none is expected
    bool methodsHeader;
  };
  // The rows follow a pattern: the POST routes under logs, reload and forwarder answer a plain
  // OPTIONS with 200 and name their methods, the remaining known routes answer it with 405. A
  // trailing slash makes a different, unknown path, hence 404 for /logs/.
  const Case cases[] = {
      {"GET", "/api/logs", 200, "[]\n", "application/json", false},
      {"POST", "/api/logs", 405, "Method not allowed\n", "text/plain; charset=utf-8", false},
      {"GET", "/api/logs/clear", 405, "Method not allowed\n", "text/plain; charset=utf-8", true},
      {"OPTIONS", "/api/logs/clear", 200, "", "", true},
      {"OPTIONS", "/api/reload", 200, "", "", true},
      {"GET", "/api/reload", 405, "Method not allowed\n", "text/plain; charset=utf-8", true},
      {"OPTIONS", "/api/restart", 405, "Method not allowed\n", "text/plain; charset=utf-8", false},
      {"GET", "/api/restart", 405, "Method not allowed\n", "text/plain; charset=utf-8", false},
      {"POST", "/api/restart", 200, "Restart initiated", "text/plain; charset=utf-8", false},
      {"GET", "/api/forwarder/status", 200,
       "{\"connected\":false,\"lastError\":\"\",\"lastChange\":0,\"autoReconnect\":false}\n", "application/json",
       false},
      {"OPTIONS", "/api/forwarder/status", 405, "Method not allowed\n", "text/plain; charset=utf-8", false},
      {"POST", "/api/forwarder/status", 405, "Method not allowed\n", "text/plain; charset=utf-8", false},
      {"OPTIONS", "/api/forwarder/connect", 200, "", "", true},
      {"OPTIONS", "/api/forwarder/disconnect", 200, "", "", true},
      {"GET", "/api/forwarder/connect", 405, "Method not allowed\n", "text/plain; charset=utf-8", true},
      {"GET", "/logs", 200, nullptr, "text/html; charset=utf-8", false},
      {"POST", "/logs", 405, "Method not allowed\n", "text/plain; charset=utf-8", false},
      {"OPTIONS", "/logs", 405, "Method not allowed\n", "text/plain; charset=utf-8", false},
      {"OPTIONS", "/api/logs", 405, "Method not allowed\n", "text/plain; charset=utf-8", false},
      {"OPTIONS", "/api/forwarder/stream", 405, "Method not allowed\n", "text/plain; charset=utf-8", false},
      {"POST", "/api/forwarder/stream", 405, "Method not allowed\n", "text/plain; charset=utf-8", false},
      {"OPTIONS", "/api/events", 405, "Method not allowed\n", "text/plain; charset=utf-8", false},
      {"OPTIONS", "/nothing", 404, nullptr, "", false},
      {"GET", "/logs/", 404, nullptr, "", false},
      {"GET", "/api/logs/", 404, nullptr, "", false},
      {"GET", "/api/reload/", 404, nullptr, "", false},
      {"GET", "/", 404, nullptr, "", false},
      {"GET", "/nothing", 404, nullptr, "", false},
  };
  for (const auto& c : cases) {
    // Names the row in a failure message, since all rows share the same checks.
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    const HttpReply reply = call(c.method, c.path);
    EXPECT_EQ(reply.status, c.status);
    if (c.body) {
      EXPECT_EQ(reply.body, c.body);
    }
    // An empty expected type skips this check; it does not demand that the header is absent.
    if (*c.contentType) {
      EXPECT_EQ(reply.header("content-type"), c.contentType);
    }
    // Checks both directions: the header must be there for the marked rows and missing for all
    // others.
    EXPECT_EQ(!reply.header("access-control-allow-methods").empty(), c.methodsHeader);
    if (c.methodsHeader) {
      EXPECT_EQ(reply.header("access-control-allow-methods"), "POST, OPTIONS");
    }
    // Without an Origin header no page is told it may read the answer.
    EXPECT_EQ(reply.header("access-control-allow-origin"), "");
  }
  std::lock_guard lock(rec.mu);
  EXPECT_EQ(rec.clears, 0) << "neither OPTIONS nor GET clears the log";
  EXPECT_EQ(rec.connects + rec.disconnects, 0) << "OPTIONS and GET leave the forwarder alone";
}

TEST_F(ControlServiceTest, PostsReachTheirCallbacksBeforeTheAnswer) {
  EXPECT_EQ(call("POST", "/api/logs/clear").status, 200);
  EXPECT_EQ(call("POST", "/api/forwarder/connect").status, 200);
  EXPECT_EQ(call("POST", "/api/forwarder/disconnect").status, 200);
  std::lock_guard lock(rec.mu);
  // Read without waiting: each hook must have ended before its answer was sent. A reload, in
  // contrast, runs after its answer.
  EXPECT_EQ(rec.clears, 1);
  EXPECT_EQ(rec.connects, 1);
  EXPECT_EQ(rec.disconnects, 1);
}

TEST_F(ControlServiceTest, LogArraysAndThePageEscapeWhatTheLinesHold) {
  {
    std::lock_guard lock(rec.mu);
    // Without a value the hook reports that the day's log could not be read.
    rec.lines.reset();
  }
  EXPECT_EQ(call("GET", "/api/logs").body, "null\n") << "an unreadable day is null, not an empty day";
  EXPECT_THAT(call("GET", "/logs").body, HasSubstr("No logs available."));

  {
    std::lock_guard lock(rec.mu);
    rec.lines = std::vector<std::string>{"[12:00:01] <script>alert(1)</script> & more", "[12:00:00] first"};
  }
  const HttpReply json = call("GET", "/api/logs");
  EXPECT_EQ(json.body,
            "[\"[12:00:01] \\u003cscript\\u003ealert(1)\\u003c/script\\u003e \\u0026 more\",\"[12:00:00] first\"]\n");
  const auto parsed = boost::json::parse(json.body);
  EXPECT_EQ(parsed.at(0).as_string(), "[12:00:01] <script>alert(1)</script> & more");

  const HttpReply page = call("GET", "/logs");
  // The HTML page needs entities instead of JSON escapes: the line must show as text and must not
  // run as a script.
  EXPECT_THAT(page.body, Not(HasSubstr("<script>alert")));
  EXPECT_THAT(page.body, HasSubstr("&lt;script&gt;alert(1)&lt;/script&gt; &amp; more"));
  EXPECT_THAT(page.body, HasSubstr("<title>System Logs - Brenn-Tavenly Client</title>"));
  EXPECT_THAT(page.body, HasSubstr("Auto-refreshing every 2 seconds"));
  EXPECT_THAT(page.body, Not(HasSubstr("No logs available.")));
  // The page keeps the order of the hook, which lists the newest line first.
  EXPECT_LT(page.body.find("12:00:01"), page.body.find("12:00:00")) << "newest first";
}

TEST_F(ControlServiceTest, ReloadIsAnsweredFirstAndRunsAboutATenthOfASecondLater) {
  // Taken before the request is sent, so the time measured below includes the call and cannot come
  // out too short.
  const auto before = Clock::now();
  const HttpReply reply = call("POST", "/api/reload");
  const auto answered = Clock::now();
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "Reload initiated");
  ASSERT_TRUE(rec.waitFor([&] { return !rec.reloads.empty(); }));
  std::lock_guard lock(rec.mu);
  EXPECT_LT(answered, rec.reloads.front()) << "the caller has its answer before the reload";
  // The bound is 5 ms below a tenth of a second, which leaves a little room for timer rounding.
  EXPECT_GE(rec.reloads.front() - before, 95ms);
}

TEST_F(ControlServiceTest, RefusesStrangersAndOtherSites) {
  const std::string host = "127.0.0.1:" + std::to_string(port);
  struct Case {
    const char* what;
    std::string target;
    std::map<std::string, std::string> headers;
    int status;
  };
  // One token differs only in its last character and one only by an extra character, so the
  // comparison must cover the full text and its length. A foreign Host is refused with 421 even
  // with the right token: another site's name may be made to resolve to this machine.
  const Case cases[] = {
      {"no token", "/api/logs", {}, 401},
      {"wrong token", "/api/logs?token=0123456789abcdef0123456789abcdee", {}, 401},
      {"token as a prefix", std::string("/api/logs?token=") + kToken + "0", {}, 401},
      {"Bearer header", "/api/logs", {{"Authorization", std::string("Bearer ") + kToken}}, 200},
      {"wrong Bearer", "/api/logs", {{"Authorization", "Bearer nope"}}, 401},
      {"another site's name",
       std::string("/api/logs?token=") + kToken,
       {{"Host", "evil.example:" + std::to_string(port)}},
       421},
      {"another port", std::string("/api/logs?token=") + kToken, {{"Host", "127.0.0.1:1"}}, 421},
      {"localhost", std::string("/api/logs?token=") + kToken, {{"Host", "localhost:" + std::to_string(port)}}, 200},
      {"preflight without a token", "/api/reload", {{"Origin", "tavenly://app"}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Status 0 is a marker for the preflight row, not a status: that row is sent as OPTIONS and
    // must be answered with 200.
    const std::string method = c.status == 0 ? "OPTIONS" : "GET";
    auto reply = httpCall(port, method, c.target, c.headers);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status == 0 ? 200 : c.status);
  }
  // The refusal has to come before the route's work, so the log must not have been cleared.
  auto refused = httpCall(port, "POST", "/api/logs/clear");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  EXPECT_EQ(refused->body, "Unauthorized\n");
  std::lock_guard lock(rec.mu);
  EXPECT_EQ(rec.clears, 0);
}

TEST_F(ControlServiceTest, OnlyTheProgramsOwnPagesGetCrossOriginHeaders) {
  const HttpReply own = call("GET", "/api/logs", {{"Origin", "tavenly://app"}});
  EXPECT_EQ(own.header("access-control-allow-origin"), "tavenly://app");
  const HttpReply preflight = call("OPTIONS", "/api/forwarder/connect", {{"Origin", "tavenly://app"}});
  EXPECT_THAT(preflight.header("access-control-allow-headers"), HasSubstr("Authorization"));
  // Browsers send the origin "null" for sandboxed pages, among others. The last entry begins with
  // the program's own origin, so a comparison by prefix would wrongly admit it.
  for (const char* stranger : {"https://evil.example", "null", "tavenly://app.evil"}) {
    SCOPED_TRACE(stranger);
    const HttpReply other = call("GET", "/api/logs", {{"Origin", stranger}});
    // The token is right, so the answer is complete; it is the missing header that makes a browser
    // keep it from the page.
    EXPECT_EQ(other.status, 200);
    EXPECT_EQ(other.header("access-control-allow-origin"), "");
  }
}

TEST_F(ControlServiceTest, StatusStreamSendsTheCurrentStateThenOnlyChanges) {
  RawClient client(port);
  ASSERT_TRUE(client.send(streamRequest("/api/forwarder/stream")));
  // The head ends with \r\n\r\n, which does not contain \n\n, so this reads through the head up to
  // the end of the first event.
  std::string seen = client.readUntil("\n\n");
  EXPECT_THAT(seen, HasSubstr("Content-Type: text/event-stream"));
  EXPECT_THAT(seen, HasSubstr("Cache-Control: no-cache"));
  EXPECT_THAT(seen, HasSubstr("\r\n\r\ndata: {\"connected\":false,\"lastError\":\"\",\"lastChange\":0,"
                              "\"autoReconnect\":false}\n\n"));

  // Two more samples of the same status send nothing; then one change is one event.
  int reads = 0;
  {
    std::lock_guard lock(rec.mu);
    reads = rec.statusReads;
  }
  // The count rises when a sample ends, so the first of the two may have begun earlier, but the
  // second ran entirely in between.
  ASSERT_TRUE(rec.waitFor([&] { return rec.statusReads >= reads + 2; }));
  {
    std::lock_guard lock(rec.mu);
    // Both fields change under one lock. A sample between two separate changes would see half of
    // them and cause a second event.
    rec.status.connected = true;
    rec.status.lastChange = 1700000000;
  }
  // Had an unchanged sample been sent before, it would be read here first and the comparison would
  // fail.
  const std::string next = client.readUntil("\n\n", 5s);
  EXPECT_EQ(next, "data: {\"connected\":true,\"lastError\":\"\",\"lastChange\":1700000000,\"autoReconnect\":false}\n\n")
      << "exactly one event: unchanged samples send nothing";

  {
    std::lock_guard lock(rec.mu);
    reads = rec.statusReads;
  }
  ASSERT_TRUE(rec.waitFor([&] { return rec.statusReads >= reads + 2; }));
  // 400 ms is longer than the 300 ms tick, so a further sample falls into this silence.
  EXPECT_EQ(client.readUntil("data:", 400ms), "") << "an unchanged status produces no traffic";
}

TEST_F(ControlServiceTest, AnOpenStreamHoldsNoOtherRequestBack) {
  RawClient stream(port);
  ASSERT_TRUE(stream.send(streamRequest("/api/forwarder/stream")));
  ASSERT_THAT(stream.readUntil("}\n\n"), HasSubstr("data: "));
  {
    std::lock_guard lock(rec.mu);
    // Set only after the stream is open; the connect hook then sleeps 1.5 s, long enough for the
    // log request to overtake it.
    rec.connectDelay = 1500ms;
  }
  std::thread slow([&] { EXPECT_EQ(call("POST", "/api/forwarder/connect").status, 200); });
  // The slow connect holds its own request only.
  const HttpReply logs = call("GET", "/api/logs");
  EXPECT_EQ(logs.status, 200);
  {
    std::lock_guard lock(rec.mu);
    // `connects` is raised when the hook ends, so 0 means that it has not finished.
    EXPECT_EQ(rec.connects, 0) << "the log answer came while the connect still ran";
  }
  // Joined before the body returns, because destroying a joinable std::thread terminates the
  // program.
  slow.join();
}

TEST_F(ControlServiceTest, StopEndsOpenStreamsFirstAndStopsCleanly) {
  RawClient status(port);
  ASSERT_TRUE(status.send(streamRequest("/api/forwarder/stream")));
  ASSERT_THAT(status.readUntil("}\n\n"), HasSubstr("data: "));
  RawClient events(port);
  ASSERT_TRUE(events.send(streamRequest("/api/events")));
  // This stream may have no event to send yet, so the test waits only for the end of the head.
  ASSERT_THAT(events.readUntil("\r\n\r\n"), HasSubstr("text/event-stream"));

  // Streams never end by themselves: a stop that waited for them would always take its grace.
  const Status stopped = service->stop();
  EXPECT_TRUE(stopped) << stopped.error();
  EXPECT_TRUE(status.closedWithin(5s));
  EXPECT_TRUE(events.closedWithin(5s));
  EXPECT_FALSE(service->running());
  // The earlier checks concern streams already open; this one shows that the port takes no new
  // connection either.
  EXPECT_FALSE(httpCall(port, "GET", std::string("/api/logs?token=") + kToken, {}, "", 2s))
      << "nothing listens any more";
}

TEST_F(ControlServiceTest, StopWithARequestStuckPastTheGraceTimeReportsTheDeadline) {
  // The fixture's service uses the default grace time, so it is stopped and replaced.
  ASSERT_TRUE(service->stop());
  ControlTimings timings = fastTimings();
  // The hook takes 1500 ms, so the grace time of 300 ms runs out well before it ends.
  timings.shutdownGrace = 300ms;
  start(timings);
  {
    std::lock_guard lock(rec.mu);
    rec.connectDelay = 1500ms;
  }
  // The result is ignored, as the stop may cut the connection before the answer is sent.
  std::thread slow([&] { (void)httpCall(port, "POST", std::string("/api/forwarder/connect?token=") + kToken); });
  // Stopping earlier could catch the request before it reached the hook, and the stop would have
  // nothing to wait for.
  ASSERT_TRUE(rec.waitFor([&] { return rec.connectsBegun == 1; }));
  const Status stopped = service->stop();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "context deadline exceeded");
  {
    std::lock_guard lock(rec.mu);
    EXPECT_EQ(rec.connects, 1) << "the running callback was waited for, past the grace time";
  }
  slow.join();
}

TEST_F(ControlServiceTest, StopWithoutStreamsIsQuickAndClean) {
  EXPECT_EQ(call("GET", "/api/logs").status, 200);
  const Status stopped = service->stop();
  EXPECT_TRUE(stopped) << stopped.error();
  EXPECT_TRUE(service->stop()) << "stopping a stopped service succeeds";
}

TEST_F(ControlServiceTest, BrowserTransportCallsBindingsAndCarriesEvents) {
  const HttpReply echoed =
      call("POST", "/api/call/Echo", {{"Content-Type", "application/json"}}, "[\"<a>\",2,{\"k\":null}]");
  EXPECT_EQ(echoed.status, 200);
  EXPECT_EQ(echoed.header("content-type"), "application/json");
  // Compared as parsed values, because the escapes change the text of the body but not its
  // meaning.
  EXPECT_EQ(boost::json::parse(echoed.body), boost::json::parse("[\"<a>\",2,{\"k\":null}]"));
  EXPECT_THAT(echoed.body, HasSubstr("\\u003ca\\u003e"));

  EXPECT_EQ(call("POST", "/api/call/Echo").body, "[]\n") << "no body: no arguments";
  const HttpReply unknown = call("POST", "/api/call/Nothing", {}, "[]");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(boost::json::parse(unknown.body).at("error").as_string(), "unknown operation: Nothing");
  const HttpReply refused = call("POST", "/api/call/Refuse", {}, "[]");
  EXPECT_EQ(refused.status, 422);
  EXPECT_EQ(boost::json::parse(refused.body).at("error").as_string(), "refused <on purpose>");
  // Valid JSON that is not an array and JSON that breaks off are both the caller's mistake,
  // answered 400 before an operation runs.
  EXPECT_EQ(call("POST", "/api/call/Echo", {}, "{\"not\":\"an array\"}").status, 400);
  EXPECT_EQ(call("POST", "/api/call/Echo", {}, "[1,").status, 400);
  EXPECT_EQ(call("GET", "/api/call/Echo").status, 405);
  // Sent without the token that call() adds, so even a known operation is refused.
  EXPECT_EQ(httpCall(port, "POST", "/api/call/Echo", {}, "[]")->status, 401);

  {
    // The client lives only in this block. Its end closes the connection, which the service must
    // notice in order to drop the subscription.
    RawClient events(port);
    ASSERT_TRUE(events.send(streamRequest("/api/events")));
    ASSERT_THAT(events.readUntil("\r\n\r\n"), HasSubstr("text/event-stream"));
    // Subscribed before the head went out: the first event after it arrives.
    feed.publish("client_count", "{\"count\":2}");
    EXPECT_EQ(events.readUntil("\n\n"), "event: client_count\ndata: {\"count\":2}\n\n");
  }
  // A stream the client closed leaves no listener behind.
  EXPECT_TRUE(rec.waitFor([this] { return rec.eventSubscribers == 0; }));
}

TEST_F(ControlServiceTest, TheBrowserFrontEndIsServedWithoutTheTokenAndSetsNoCookie) {
  // The front end's files hold nothing secret; the token stays in the page's address and
  // travels in a header, as no cookie can be kept from the other servers on this machine.
  auto index = httpCall(port, "GET", "/ui/");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->status, 200);
  EXPECT_EQ(index->body, "<html>ui</html>");
  EXPECT_EQ(index->header("set-cookie"), "");
  // The token is part of the page's address, and a Referer header would pass that address on to
  // other servers.
  EXPECT_EQ(index->header("referrer-policy"), "no-referrer");
  auto script = httpCall(port, "GET", "/ui/assets/app.js");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->status, 200);
  EXPECT_EQ(script->header("content-type"), "text/javascript; charset=utf-8");

  // Holds the right token, to show that a cookie is not accepted as proof on any of the routes
  // tried here.
  const std::map<std::string, std::string> cookie{{"Cookie", std::string("tavenly_ui_token=") + kToken}};
  EXPECT_EQ(httpCall(port, "GET", "/api/logs", cookie)->status, 401);
  EXPECT_EQ(httpCall(port, "POST", "/api/call/Echo", cookie, "[]")->status, 401);
  // Dot segments, plain or percent-encoded, must not lead out of /ui/. The 404 instead of a 401
  // shows that the request did not arrive at the log route.
  EXPECT_EQ(httpCall(port, "GET", "/ui/../api/logs")->status, 404);
  EXPECT_EQ(httpCall(port, "GET", "/ui/%2e%2e/api/logs")->status, 404);
  EXPECT_EQ(httpCall(port, "GET", "/ui/missing.js")->status, 404);
  EXPECT_EQ(httpCall(port, "POST", "/ui/")->status, 405);
  // The front end needs no token, but the Host check applies to it too.
  EXPECT_EQ(httpCall(port, "GET", "/ui/", {{"Host", "evil.example:" + std::to_string(port)}})->status, 421);
}

TEST_F(ControlServiceTest, OptionsGetsAPreflightAnswerAndNothingElse) {
  {
    std::lock_guard lock(rec.mu);
    // A recognisable word in the log, so that a leak into an answer can be found by searching the
    // body.
    rec.lines = std::vector<std::string>{"[12:00:00] Printing payroll.pdf"};
  }
  // Without the token, OPTIONS on every route: never the log, never a stream, never an effect.
  for (const char* path : {"/logs", "/api/logs", "/api/logs/clear", "/api/reload", "/api/restart",
                           "/api/forwarder/status", "/api/forwarder/connect", "/api/forwarder/disconnect",
                           "/api/forwarder/stream", "/api/events", "/api/call/Echo", "/ui/"}) {
    SCOPED_TRACE(path);
    // A route that opened its stream on OPTIONS would never complete the answer, so the call would
    // fail after 5 s.
    auto reply = httpCall(port, "OPTIONS", path, {}, "", 5s);
    ASSERT_TRUE(reply) << "a complete answer, not a stream";
    // Which of the two is sent depends on the route; the other checks apply to both.
    EXPECT_TRUE(reply->status == 200 || reply->status == 405) << reply->status;
    EXPECT_THAT(reply->body, Not(HasSubstr("payroll")));
    EXPECT_THAT(reply->body, Not(HasSubstr("data:")));
  }
  {
    std::lock_guard lock(rec.mu);
    EXPECT_EQ(rec.clears + rec.connects + rec.disconnects + rec.eventSubscribers, 0);
    EXPECT_TRUE(rec.reloads.empty());
  }

  // The program's own pages are told that the method they are about to use is allowed.
  const std::map<std::string, std::string> asking{{"Origin", "tavenly://app"},
                                                  {"Access-Control-Request-Method", "GET"},
                                                  {"Access-Control-Request-Headers", "authorization"}};
  // The same OPTIONS without these headers gets 405 from this route. It becomes a preflight only
  // with the program's own origin and the method that the route serves.
  auto preflight = httpCall(port, "OPTIONS", "/api/forwarder/status", asking);
  ASSERT_TRUE(preflight);
  EXPECT_EQ(preflight->status, 200);
  EXPECT_EQ(preflight->body, "");
  EXPECT_EQ(preflight->header("access-control-allow-origin"), "tavenly://app");
  EXPECT_EQ(preflight->header("access-control-allow-methods"), "GET");
  EXPECT_THAT(preflight->header("access-control-allow-headers"), HasSubstr("Authorization"));
  auto otherMethod = httpCall(port, "OPTIONS", "/api/forwarder/status",
                              {{"Origin", "tavenly://app"}, {"Access-Control-Request-Method", "DELETE"}});
  ASSERT_TRUE(otherMethod);
  // The origin is right but the route does not serve DELETE. The next request is the reverse, a
  // served method from a foreign origin, and is refused the same way.
  EXPECT_EQ(otherMethod->status, 405);
  auto stranger = httpCall(port, "OPTIONS", "/api/logs",
                           {{"Origin", "https://evil.example"}, {"Access-Control-Request-Method", "GET"}});
  ASSERT_TRUE(stranger);
  EXPECT_EQ(stranger->status, 405);
  EXPECT_EQ(stranger->header("access-control-allow-origin"), "");
}

TEST_F(ControlServiceTest, AReaderBehindOnCountsGetsTheNewestAndStaysOpen) {
  RawClient events(port);
  ASSERT_TRUE(events.send(streamRequest("/api/events")));
  ASSERT_THAT(events.readUntil("\r\n\r\n"), HasSubstr("text/event-stream"));
  // Far more counts than a stream queues: only the newest matters, so none ends the stream.
  for (int count = 1; count <= 3000; ++count) feed.publish("client_count", std::to_string(count));
  // Older counts may be skipped, so the test does not expect all 3000, only that the last one
  // arrives.
  EXPECT_THAT(events.readUntil("data: 3000\n\n"), HasSubstr("event: client_count\ndata: 3000\n\n"));
  feed.publish("reload_settings", "null");
  // An event of another kind after the burst shows that the stream is still open.
  EXPECT_THAT(events.readUntil("event: reload_settings"), HasSubstr("event: reload_settings"));

  // A page that opens its stream later starts with the newest count, not with nothing.
  RawClient late(port);
  ASSERT_TRUE(late.send(streamRequest("/api/events")));
  // This stream opened after the last publish, so the count it gets must have been kept for
  // newcomers.
  EXPECT_THAT(late.readUntil("data: 3000\n\n"), HasSubstr("event: client_count\ndata: 3000\n\n"));
}

TEST_F(ControlServiceTest, AReaderThatNeverReadsIsEndedWithoutHarmingTheService) {
  RawClient stuck(port);
  ASSERT_TRUE(stuck.send(streamRequest("/api/events")));
  // Published lines reach only present subscribers, so the flood must not begin before the stream
  // has joined.
  ASSERT_TRUE(rec.waitFor([&] { return rec.eventSubscribers == 1; }));
  // Log lines cannot be merged: past what the socket buffers hold, the stream must end, not
  // keep them all, while a write into the stalled socket is still under way.
  const std::string line = "\"" + std::string(64 * 1024, 'x') + "\"";
  for (int i = 0; i < 400; ++i) {
    feed.publish("log", line);
    // Counts can replace one another and log lines cannot. Mixing them exercises both ways of
    // queueing on the same stalled stream.
    feed.publish("client_count", std::to_string(i));
  }
  EXPECT_TRUE(rec.waitFor([&] { return rec.eventSubscribers == 0; })) << "the stalled stream ended";
  EXPECT_TRUE(stuck.closedWithin(10s));
  EXPECT_EQ(call("GET", "/api/logs").status, 200) << "the service is unharmed";
  // A stalled stream that had not ended properly could hold up the stop or make it fail.
  EXPECT_TRUE(service->stop());
}

TEST_F(ControlServiceTest, StopCancelsDelayedWorkAndWaitsForWorkAlreadyRunning) {
  ASSERT_TRUE(service->stop());
  ControlTimings timings = fastTimings();
  // Long enough for the stop to arrive between the answer and the start of the reload.
  timings.reloadDelay = 400ms;
  start(timings);
  EXPECT_EQ(call("POST", "/api/reload").body, "Reload initiated");
  ASSERT_TRUE(service->stop());
  // 700 ms goes past the 400 ms delay, so a reload that was not cancelled would have shown up by
  // then.
  std::this_thread::sleep_for(700ms);
  {
    std::lock_guard lock(rec.mu);
    EXPECT_TRUE(rec.reloads.empty()) << "a reload not yet begun never runs after the stop";
  }

  timings.reloadDelay = 10ms;
  start(timings);
  {
    std::lock_guard lock(rec.mu);
    // The second half is the opposite case: the reload starts after 10 ms and then runs for 700
    // ms, so the stop arrives in the middle of it.
    rec.reloadTakes = 700ms;
  }
  EXPECT_EQ(call("POST", "/api/reload").status, 200);
  ASSERT_TRUE(rec.waitFor([&] { return !rec.reloads.empty(); }));
  (void)service->stop();
  std::lock_guard lock(rec.mu);
  // Read right after the stop without waiting, so the reload must have ended before stop()
  // returned.
  EXPECT_EQ(rec.reloadsFinished, 1) << "the stop returned only after the running reload";
}

TEST_F(ControlServiceTest, AnswersWhileEveryWorkerOfTheRuntimeIsBusy) {
  // Print jobs and printer queries may fill the runtime's pools; the windows' answers must not
  // wait for them.
  // Shared with the blocked workers, which may still wake after this test's body has returned.
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
  };
  const auto gate = std::make_shared<Gate>();
  const auto block = [gate] {
    std::unique_lock lock(gate->mu);
    // The condition is checked before waiting, so a blocker that starts only after the release
    // passes straight through.
    gate->cv.wait(lock, [&] { return gate->open; });
  };
  // Each blocker holds a pool thread until the gate opens; those for which no thread is free wait
  // in the queue, ahead of any later work.
  for (int i = 0; i < 128; ++i) runtime.jobPool().post(block);
  for (int i = 0; i < 16; ++i) runtime.queryPool().post(block);
  const auto release = [gate] {
    {
      std::lock_guard lock(gate->mu);
      gate->open = true;
    }
    gate->cv.notify_all();
  };
  // A request that needed one of the blocked pools would run into the 5 s limit and return no
  // reply.
  const auto status = httpCall(port, "GET", std::string("/api/forwarder/status?token=") + kToken, {}, "", 5s);
  const auto echoed = httpCall(port, "POST", std::string("/api/call/Echo?token=") + kToken, {}, "[1]", 5s);
  RawClient stream(port);
  ASSERT_TRUE(stream.send(streamRequest("/api/forwarder/stream")));
  const std::string first = stream.readUntil("}\n\n", 5s);
  // Opened before the replies are checked, because a failed ASSERT leaves the body at once and
  // would keep the workers blocked.
  release();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status, 200);
  ASSERT_TRUE(echoed);
  EXPECT_EQ(echoed->body, "[1]\n");
  EXPECT_THAT(first, HasSubstr("data: {"));
}

TEST_F(ControlServiceTest, StatusSamplesOfOneStreamNeverOverlap) {
  ASSERT_TRUE(service->stop());
  ControlTimings timings;
  // With samples of 150 ms, about seven ticks pass during each one. A tick that started its own
  // sample regardless would overlap with the one running.
  timings.statusTick = 20ms;
  start(timings);
  {
    std::lock_guard lock(rec.mu);
    rec.statusDelay = 150ms;  // a busy provider: several ticks pass during one sample
  }
  RawClient client(port);
  ASSERT_TRUE(client.send(streamRequest("/api/forwarder/stream")));
  ASSERT_THAT(client.readUntil("}\n\n"), HasSubstr("data: "));
  for (int change = 1; change <= 5; ++change) {
    {
      std::lock_guard lock(rec.mu);
      // The next change is made only after the event for this one has arrived, so none can be
      // merged away and the numbers must come as 1 to 5.
      rec.status.lastChange = change;
    }
    EXPECT_THAT(client.readUntil("}\n\n", 5s), HasSubstr("\"lastChange\":" + std::to_string(change) + ","))
        << "statuses arrive in order";
  }
  std::lock_guard lock(rec.mu);
  // The maximum covers every sample since the fixture was set up, so a single overlap at any time
  // would raise it to 2.
  EXPECT_EQ(rec.mostSamplingAtOnce, 1);
}

}  // namespace
}  // namespace tavenly
