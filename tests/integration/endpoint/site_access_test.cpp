/*
 * Connects to a real endpoint on the local machine with different Origin headers and checks which
 * handshakes are greeted, refused, held for an answer or closed. SiteServices supplies the
 * callbacks the endpoint calls and records the results under one mutex, because those calls can
 * come from other threads. A test starts the endpoint, sets a policy through the fake and then
 * connects; the policy is fetched through a callback, so it can change while the endpoint runs.
 * For held connections, the tests wait until the question is open before they answer it or stop
 * the endpoint.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json/object.hpp>
#include <mutex>
#include <optional>

#include "endpoint/ws_endpoint.h"
#include "support/wait.h"
#include "support/ws_client.h"

namespace tavenly {
namespace {

namespace json = boost::json;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::WsTestClient;

const char* const kShop = "https://shop.example";

// Services with a site policy the test sets, recording the log, the count and the questions.
class SiteServices {
 public:
  // The callbacks capture this object by pointer, so it has to outlive the endpoint that receives
  // them.
  EndpointServices services() {
    EndpointServices s;
    s.getPrinters = [](std::function<void(const Result<std::vector<PrinterInfo>>&)> done) {
      done(std::vector<PrinterInfo>{{"Office", false}, {"PDF", true}});
    };
    s.getPrinterCapabilities = [](const std::string&) -> Result<json::object> { return json::object{}; };
    s.printJob = [](json::value, std::stop_token, JobDone done, const std::string&) {
      done(JobAnswer{true, "Printed successfully"});
    };
    s.log = [this](const std::string& line) {
      std::lock_guard lock(mutex_);
      log_.push_back(line);
    };
    s.updateClientCount = [this](int64_t delta) {
      std::lock_guard lock(mutex_);
      count_ += delta;
    };
    // Hands out a shared pointer to a constant policy. A caller that still holds the previous one
    // keeps a consistent object while setPolicy swaps in another.
    s.siteAccess = [this] {
      std::lock_guard lock(mutex_);
      return access_;
    };
    s.sitePrompts.opened = [this](const std::string& site) {
      std::lock_guard lock(mutex_);
      events_.push_back("opened " + site);
    };
    s.sitePrompts.closed = [this](const std::string& site, const std::string& outcome) {
      std::lock_guard lock(mutex_);
      events_.push_back(outcome + " " + site);
    };
    return s;
  }

  // Builds the new policy before taking the lock, so the mutex is held just for the pointer swap.
  // The lists default to empty, which makes list mode refuse the sites the tests try with it.
  void setPolicy(SiteMode mode, std::vector<std::string> allowed = {}, std::vector<std::string> blocked = {}) {
    auto access = std::make_shared<const SiteAccess>(siteAccessFrom(siteModeName(mode), allowed, blocked, mode));
    std::lock_guard lock(mutex_);
    access_ = std::move(access);
  }
  std::vector<std::string> log() {
    std::lock_guard lock(mutex_);
    return log_;
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  int64_t count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<const SiteAccess> access_ = std::make_shared<const SiteAccess>();
  std::vector<std::string> log_;
  std::vector<std::string> events_;
  int64_t count_ = 0;
};

// The endpoint is declared after the fake and the runtime, so it is destroyed before both, while
// its callbacks and threads are still valid.
class SiteAccessTest : public ::testing::Test {
 protected:
  // Port "0" lets the system pick a free port, which is then read back for the clients. A failed
  // assertion here returns from this helper but does not end the calling test.
  void start(EndpointOptions options = {}, const std::string& key = "") {
    endpoint_.emplace(runtime_, fake_.services(), options);
    ASSERT_TRUE(endpoint_->StartServer("0", key).ok());
    port_ = endpoint_->listeningPort();
  }

  // Connects as a page of `origin` (none: a program on this machine) and returns the first
  // message, "http 403" for a refused handshake, or "closed CODE: REASON".
  std::string firstAnswer(const std::string& origin, const std::string& target = "/ws") {
    auto client = WsTestClient::connect(port_, target, origin);
    if (!client) return client.error();
    return answerOf(**client);
  }

  // The read error holds just the code, as in "closed 1008", so the reason text is fetched from
  // the stream and appended: "closed 1008: Site not allowed". Errors that are not a close are
  // returned unchanged.
  static std::string answerOf(WsTestClient& client) {
    auto message = client.read();
    if (message) return *message;
    if (message.error().rfind("closed", 0) == 0) {
      return message.error() + ": " + std::string(client.stream().reason().reason.c_str());
    }
    return message.error();
  }

  // Waits for exactly this number of open questions, not for connections: two connections of one
  // site share a single question.
  bool waitForPrompts(size_t wanted) {
    return testing::waitUntil([&] { return endpoint_->openSitePrompts().size() == wanted; });
  }

  SiteServices fake_;
  Runtime runtime_;
  std::optional<WsEndpoint> endpoint_;
  uint16_t port_ = 0;
};

TEST_F(SiteAccessTest, EachPolicyAgainstRealHandshakes) {
  struct Case {
    SiteMode mode;
    const char* origin;  // "": no Origin header
    bool greeted;
  };
  const Case cases[] = {
      {SiteMode::list, "", true},
      {SiteMode::list, "https://Shop.Example:443", true},
      {SiteMode::list, "https://other.example", false},
      {SiteMode::list, "https://blocked.example", false},
      {SiteMode::list, "null", false},
      {SiteMode::ask, "", true},
      {SiteMode::ask, kShop, true},
      {SiteMode::ask, "https://blocked.example", false},
      {SiteMode::ask, "null", false},
      {SiteMode::any, "", true},
      {SiteMode::any, "https://other.example", true},
      {SiteMode::any, "null", true},
  };
  // One endpoint serves the whole table while the policy changes between rows, so a policy read
  // just once at the start would fail.
  start();
  for (const auto& c : cases) {
    // The lists are the same for each mode. Ask mode greets the shop at once because it is already
    // allowed; an unlisted site is left out for that mode, since it would wait for an answer
    // instead of being greeted or refused.
    fake_.setPolicy(c.mode, {kShop}, {"https://blocked.example"});
    const std::string answer = firstAnswer(c.origin);
    const std::string what = std::string(siteModeName(c.mode)) + " / " + c.origin;
    if (c.greeted) {
      EXPECT_THAT(answer, HasSubstr("printer_list")) << what;
    } else {
      // A refused page learns nothing of this machine: no upgrade, no printer name.
      EXPECT_EQ(answer, "http 403") << what;
    }
  }
  // The client's port differs from run to run, so the expected text ends at the colon after the
  // address.
  EXPECT_THAT(fake_.log(), Contains(HasSubstr("Site not allowed: https://other.example from 127.0.0.1:")));
}

TEST_F(SiteAccessTest, ARefusalIsLoggedOncePerSiteNotPerAttempt) {
  start();
  fake_.setPolicy(SiteMode::list);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(firstAnswer("https://other.example"), "http 403");
  // A second refused site must still get its own line, which shows that the first refusal does not
  // silence the log for others.
  EXPECT_EQ(firstAnswer("https://third.example"), "http 403");
  // Taken once, because log() returns a fresh copy on each call and the begin and end iterators
  // must belong to the same vector.
  const auto log = fake_.log();
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& line) { return line.find("other.example") != std::string::npos; }),
            1);
  EXPECT_THAT(log, Contains(HasSubstr("Site not allowed: https://third.example")));
}

TEST_F(SiteAccessTest, TheKeyStillAppliesToPagesOfAllowedSites) {
  start({}, "K");
  fake_.setPolicy(SiteMode::list, {kShop});
  // The site passes the policy, so the missing key is what refuses it: 401 rather than 403.
  EXPECT_EQ(firstAnswer(kShop, "/ws"), "http 401");
  EXPECT_THAT(firstAnswer(kShop, "/ws?key=K"), HasSubstr("printer_list"));
  // A correct key does not make up for a site that is not on the list.
  EXPECT_EQ(firstAnswer("https://other.example", "/ws?key=K"), "http 403");
}

TEST_F(SiteAccessTest, AnUnknownSiteWaitsUngreetedUntilAllowed) {
  start();
  fake_.setPolicy(SiteMode::ask);
  auto first = WsTestClient::connect(port_, "/ws", "https://new.example");
  ASSERT_TRUE(first.ok()) << first.error();
  // The upgrade has already succeeded at this point; what is held back is the greeting.
  ASSERT_TRUE(waitForPrompts(1));
  // More connections of the site wait on the same question.
  auto second = WsTestClient::connect(port_, "/ws", "https://New.Example:443");
  ASSERT_TRUE(second.ok()) << second.error();
  // The second connection opens no new question, so the number of waiting connections is the sign
  // that it has arrived.
  ASSERT_TRUE(testing::waitUntil([&] { return endpoint_->waitingForAnswer() == 2; }));
  EXPECT_EQ(endpoint_->openSitePrompts(), std::vector<std::string>{"https://new.example"});
  // A waiting connection is not yet a client: it is neither counted nor logged as connected until
  // the answer allows it.
  EXPECT_EQ(fake_.count(), 0);
  EXPECT_THAT(fake_.log(), Not(Contains(HasSubstr("Client connected"))));

  ASSERT_TRUE(endpoint_->answerSitePrompt("https://new.example", SiteAnswer::allow).ok());
  EXPECT_THAT(answerOf(**first), HasSubstr("printer_list"));
  EXPECT_THAT(answerOf(**second), HasSubstr("printer_list"));
  EXPECT_EQ(fake_.count(), 2);
  // Two connections were waiting, but the site was asked about once and answered once.
  EXPECT_EQ(fake_.events(), (std::vector<std::string>{"opened https://new.example", "allow https://new.example"}));
  EXPECT_TRUE(endpoint_->openSitePrompts().empty());
  // The answer has closed the question, so answering the same site again is an error.
  EXPECT_FALSE(endpoint_->answerSitePrompt("https://new.example", SiteAnswer::allow).ok());
  EXPECT_THAT(fake_.log(), Contains("Asking whether https://new.example may use the printers"));
  EXPECT_THAT(fake_.log(), Contains("Site https://new.example: allowed"));
}

TEST_F(SiteAccessTest, DenyAndTimeOutCloseWith1008AndAllowOnceGreets) {
  EndpointOptions options;
  // Short enough for the unanswered case to finish quickly, but it applies to the first two sites
  // as well, so their answers must be given within 300 ms.
  options.prompts.timeout = std::chrono::milliseconds(300);
  start(options);
  fake_.setPolicy(SiteMode::ask);

  auto denied = WsTestClient::connect(port_, "/ws", "https://deny.example");
  ASSERT_TRUE(denied.ok());
  ASSERT_TRUE(waitForPrompts(1));
  ASSERT_TRUE(endpoint_->answerSitePrompt("https://deny.example", SiteAnswer::deny).ok());
  EXPECT_EQ(answerOf(**denied), "closed 1008: Site not allowed");

  auto once = WsTestClient::connect(port_, "/ws", "https://once.example");
  ASSERT_TRUE(once.ok());
  ASSERT_TRUE(waitForPrompts(1));
  ASSERT_TRUE(endpoint_->answerSitePrompt("https://once.example", SiteAnswer::allowOnce).ok());
  EXPECT_THAT(answerOf(**once), HasSubstr("printer_list"));

  // Nobody answers: the question closes by itself and refuses.
  auto ignored = WsTestClient::connect(port_, "/ws", "https://slow.example");
  ASSERT_TRUE(ignored.ok());
  // This read blocks until the endpoint gives up on the question and closes the connection.
  EXPECT_EQ(answerOf(**ignored), "closed 1008: Site not allowed");
  EXPECT_TRUE(endpoint_->openSitePrompts().empty());
  // Reported once its connections are closed, so maybe a moment after the client saw the close.
  EXPECT_TRUE(testing::waitUntil([&] {
    const auto events = fake_.events();
    return std::find(events.begin(), events.end(), "timeout https://slow.example") != events.end();
  }));
  EXPECT_THAT(fake_.log(), Contains(HasSubstr("Site https://slow.example: no answer within")));
  // Of the three connections just the one allowed once was greeted, and it is still open. The
  // denied and the ignored ones never counted.
  EXPECT_EQ(fake_.count(), 1);
}

TEST_F(SiteAccessTest, WaitingConnectionsAreBoundedPerSiteAndInTotal) {
  EndpointOptions options;
  // The two limits are reached in turn: two connections of the tab fill its share, the other site
  // takes the third place overall, and the next site is refused although it has none waiting.
  options.prompts.maxWaitingPerSite = 2;
  options.prompts.maxWaiting = 3;
  start(options);
  fake_.setPolicy(SiteMode::ask);
  std::vector<std::unique_ptr<WsTestClient>> waiting;
  for (int i = 0; i < 2; ++i) {
    auto client = WsTestClient::connect(port_, "/ws", "https://tab.example");
    ASSERT_TRUE(client.ok());
    waiting.push_back(std::move(*client));
  }
  ASSERT_TRUE(testing::waitUntil([&] { return endpoint_->waitingForAnswer() == 2; }));
  // The third socket of the tab is turned away at once instead of held.
  EXPECT_EQ(firstAnswer("https://tab.example"), "closed 1013: Too many connections waiting for an answer");
  auto other = WsTestClient::connect(port_, "/ws", "https://b.example");
  ASSERT_TRUE(other.ok());
  // Makes sure the third place is taken before the next site connects; otherwise that site might
  // get it.
  ASSERT_TRUE(waitForPrompts(2));
  EXPECT_EQ(firstAnswer("https://c.example"), "closed 1013: Too many connections waiting for an answer");
  // The site that was turned away leaves no question behind, and the open ones are listed in the
  // order they were asked.
  EXPECT_EQ(endpoint_->openSitePrompts(), (std::vector<std::string>{"https://tab.example", "https://b.example"}));
}

TEST_F(SiteAccessTest, AStopEndsWaitingConnectionsAtOnce) {
  start();
  fake_.setPolicy(SiteMode::ask);
  auto waiting = WsTestClient::connect(port_, "/ws", "https://new.example");
  ASSERT_TRUE(waiting.ok());
  ASSERT_TRUE(waitForPrompts(1));
  const auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(endpoint_->StopServer().ok());
  // How the connection ends is left open; what matters is that a stop does not let a waiting page
  // see the printers.
  EXPECT_THAT(answerOf(**waiting), Not(HasSubstr("printer_list")));
  // The closing event is recorded while the sessions wind down, so the events are checked after
  // the endpoint is idle.
  endpoint_->waitUntilIdle();
  // Far below the minute a question stays open.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
  EXPECT_THAT(fake_.events(), Contains("stop https://new.example"));
  EXPECT_TRUE(endpoint_->openSitePrompts().empty());
}

}  // namespace
}  // namespace tavenly
