// Starting, stopping and restarting the forwarder against an in-process cloud print server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <chrono>
#include <future>
#include <thread>

#include "forwarder_fixture.h"
#include "support/base64_encode.h"
#include "support/pdf_fixture.h"
#include "support/wait.h"

namespace tavenly {
namespace {

using testing::FakeCloudServer;
using testing::ForwarderTest;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::SilentServer;
using ::testing::StartsWith;
using namespace std::chrono_literals;

class ForwarderLifecycle : public ForwarderTest {};

template <class F>
std::chrono::milliseconds timed(F&& action) {
  const auto start = std::chrono::steady_clock::now();
  action();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

TEST_F(ForwarderLifecycle, StopWhileConnectedCutsWithoutAClosingHandshake) {
  FakeCloudServer server;
  auto session = connect(server);
  ASSERT_TRUE(session);
  // Let the forwarder settle into its read; a stop seen between reads ends the run quietly.
  std::this_thread::sleep_for(300ms);
  EXPECT_LT(timed([&] { forwarder_->StopRemoteForwarder(); }), 1000ms);
  EXPECT_EQ(session->next().error(), "ended");
  const auto status = forwarder_->GetRemoteForwarderStatus();
  EXPECT_FALSE(status.connected);
  EXPECT_EQ(status.lastError, "ws read failed: connection closed");
  EXPECT_EQ(log_.count("Remote forwarder error: ws read failed: connection closed"), 1u) << log_.all();
  // Nothing runs any more.
  std::this_thread::sleep_for(testing::shortTiming().reconnectDelay * 2);
  EXPECT_EQ(server.logins().size(), 1u);
}

TEST_F(ForwarderLifecycle, AStopEndsATaskThatPrintsOrWaitsBetweenCopiesAtOnce) {
  // A task once held a disconnect (and the program's exit) until its printer finished or its
  // pauses ran out, and then printed the copies still to come.
  struct Case {
    const char* label;
    const char* job;
    bool printerNeverCompletes;
    const char* logged;
  };
  const Case cases[] = {
      {"printer never completes", "", true, "Printed 0/1 copies. Error: stopped while following the job"},
      {"30 s between copies", R"(,"job":{"copies":3,"intervalMs":30000})", false, "Printed 1/3 copies. Error: stopped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeCloudServer server;
    auto session = connect(server);
    ASSERT_TRUE(session);
    const size_t printedBefore = printer_.runs().size();
    if (c.printerNeverCompletes) printer_.hold(true);
    session->send(R"({"cmd":"print_task","task_id":"t-9","printer":"Office","content":")" +
                  testing::encodeBase64(testing::samplePdf("held")) + "\"" + c.job + "}");
    ASSERT_TRUE(printer_.waitForRuns(printedBefore + 1));
    auto stopped = std::async(std::launch::async, [&] { forwarder_->StopRemoteForwarder(); });
    EXPECT_EQ(stopped.wait_for(5s), std::future_status::ready);
    stopped.wait();
    printer_.hold(false);
    EXPECT_EQ(printer_.runs().size(), printedBefore + 1) << "no copy starts after the stop";
    EXPECT_TRUE(log_.waitFor(c.logged)) << log_.all();
    const size_t ran = static_cast<size_t>(&c - cases) + 1;
    EXPECT_TRUE(log_.waitFor("Report result failed: ws write failed: connection closed", ran)) << log_.all();
    EXPECT_EQ(session->next().error(), "ended");
    // The stop was seen before the next read: the run ended without another error.
    EXPECT_EQ(log_.count("Remote forwarder error"), 0u) << log_.all();
  }
}

TEST_F(ForwarderLifecycle, StopCutsALoginOrADialThatHangs) {
  // A login that is read and never answered.
  FakeCloudServer hangingLogin;
  hangingLogin.setLoginSilent(true);
  auto timing = testing::shortTiming();
  timing.loginLimit = 60s;
  timing.dialLimit = 60s;
  forwarder(timing).StartRemoteForwarderWithSettings(settingsFor(hangingLogin.baseURL()), false);
  ASSERT_TRUE(hangingLogin.waitForLogins(1));
  EXPECT_LT(timed([&] { forwarder_->StopRemoteForwarder(); }), 1000ms);

  // A WebSocket server that accepts the connection and then says nothing.
  FakeCloudServer login;
  SilentServer silent;
  auto settings = settingsFor("");
  settings.authURL = login.baseURL();
  settings.wsURL = "ws://127.0.0.1:" + std::to_string(silent.port());
  forwarder_->StartRemoteForwarderWithSettings(settings, false);
  ASSERT_TRUE(testing::waitUntil([&] { return silent.accepted() > 0; }));
  ASSERT_EQ(silent.accepted(), 1u);
  EXPECT_LT(timed([&] { forwarder_->StopRemoteForwarder(); }), 1000ms);
  EXPECT_EQ(log_.count("Remote forwarder error"), 0u) << log_.all();
  EXPECT_FALSE(forwarder_->GetRemoteForwarderStatus().connected);
}

TEST_F(ForwarderLifecycle, LoginAndDialGiveUpAtTheirLimits) {
  FakeCloudServer login;
  SilentServer silent;
  auto timing = testing::shortTiming();
  timing.dialLimit = 400ms;
  timing.loginLimit = 400ms;
  auto settings = settingsFor("");
  settings.authURL = login.baseURL();
  settings.wsURL = "127.0.0.1:" + std::to_string(silent.port());
  forwarder(timing).StartRemoteForwarderWithSettings(settings, false);
  EXPECT_TRUE(log_.waitFor("Remote forwarder error: ws connect failed: handshake: timed out after 400ms", 2))
      << log_.all();
  forwarder_->StopRemoteForwarder();

  settings.authURL = "http://127.0.0.1:" + std::to_string(silent.port());
  forwarder_->StartRemoteForwarderWithSettings(settings, false);
  EXPECT_TRUE(log_.waitFor("Remote forwarder error: post http://127.0.0.1:" + std::to_string(silent.port()) +
                           "/api/client/login: timed out after 400ms"))
      << log_.all();
}

TEST_F(ForwarderLifecycle, StartsOnlyWithUsableSettings) {
  FakeCloudServer server;
  auto& remote = forwarder();
  struct Case {
    std::string name;
    RemoteSettings settings;
    bool force;
  };
  auto base = settingsFor(server.baseURL());
  auto noAuto = base;
  noAuto.autoConnect = false;
  auto noSecret = base;
  noSecret.secretKey = "  ";
  auto noClient = base;
  noClient.clientID = "";
  auto noAddress = base;
  noAddress.server = "";
  noAddress.wsURL = "ws://127.0.0.1:1";
  const Case idle[] = {{"auto-connect off", noAuto, false},
                       {"blank secret", noSecret, true},
                       {"no client id", noClient, true},
                       {"no login address", noAddress, true}};
  for (const Case& c : idle) {
    SCOPED_TRACE(c.name);
    remote.StartRemoteForwarderWithSettings(c.settings, c.force);
    EXPECT_GT(remote.GetRemoteForwarderStatus().lastChange, 0);
  }
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(server.logins().size(), 0u);
  EXPECT_TRUE(log_.lines().empty());

  // Forced, auto-connect off does not matter; the older names fill in.
  auto older = noAuto;
  older.clientID = "";
  older.user = " OLD-ID ";
  older.secretKey = "";
  older.password = testing::kSecret;
  remote.StartRemoteForwarderWithSettings(older, true);
  auto session = server.nextSession();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->headers.at("x-client-id"), "OLD-ID");

  // The same settings again leave the connection alone.
  remote.StartRemoteForwarderWithSettings(older, true);
  remote.ConfigureRemoteForwarder(older);  // auto-connect off: stops
  EXPECT_EQ(session->waitForEnd(2s), "ended");
  EXPECT_EQ(server.logins().size(), 1u);
}

TEST_F(ForwarderLifecycle, SameSettingsKeepTheConnectionChangedOnesRestart) {
  FakeCloudServer server;
  auto session = connect(server);
  ASSERT_TRUE(session);
  forwarder_->StartRemoteForwarderWithSettings(settingsFor(server.baseURL()), true);
  EXPECT_EQ(session->next(500ms).error(), "timeout");
  forwarder_->StartRemoteForwarderWithSettings(settingsFor(server.baseURL(), "Back Office"), false);
  EXPECT_EQ(session->next().error(), "ended");
  auto fresh = server.nextSession();
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->headers.at("x-client-name"), "Back Office");
}

TEST_F(ForwarderLifecycle, ConcurrentConnectsLeaveOneRunWithTheLastConfiguration) {
  FakeCloudServer server;
  auto& remote = forwarder();
  for (int round = 0; round < 5; ++round) {
    auto first = std::async(std::launch::async,
                            [&] { remote.StartRemoteForwarderWithSettings(settingsFor(server.baseURL(), "A"), true); });
    auto second = std::async(
        std::launch::async, [&] { remote.StartRemoteForwarderWithSettings(settingsFor(server.baseURL(), "B"), true); });
    first.get();
    second.get();
  }
  const std::string last = remote.currentConfig().ClientName;
  // Give any second run a chance to show itself, then count live sessions.
  std::this_thread::sleep_for(1s);
  std::vector<std::shared_ptr<testing::FakeSession>> sessions;
  while (auto session = server.nextSession(100ms)) sessions.push_back(session);
  size_t live = 0;
  for (auto& session : sessions) {
    if (session->waitForEnd(100ms) == "timeout") {
      ++live;
      EXPECT_EQ(session->headers.at("x-client-name"), last);
    }
  }
  EXPECT_EQ(live, 1u) << log_.all();
  remote.StopRemoteForwarder();
  std::this_thread::sleep_for(500ms);
  const size_t logins = server.logins().size();
  std::this_thread::sleep_for(testing::shortTiming().reconnectDelay * 2);
  EXPECT_EQ(server.logins().size(), logins);
}

TEST_F(ForwarderLifecycle, InvalidAddressesAreRetriedWithTheirErrors) {
  auto settings = settingsFor("localhost:1");
  settings.wsURL = "http://";
  forwarder().StartRemoteForwarderWithSettings(settings, false);
  EXPECT_TRUE(log_.waitFor("Remote forwarder error: invalid ws address", 2));
  EXPECT_EQ(forwarder_->GetRemoteForwarderStatus().lastError, "invalid ws address");
  forwarder_->StopRemoteForwarder();

  // A password in an address never shows in the error.
  settings = settingsFor("http://user:hunter2@127.0.0.1:1");
  forwarder_->StartRemoteForwarderWithSettings(settings, false);
  EXPECT_TRUE(log_.waitFor("Remote forwarder error: post http://127.0.0.1:1/api/client/login: "));
  forwarder_->StopRemoteForwarder();
  EXPECT_THAT(log_.all(), Not(HasSubstr("hunter2")));
  EXPECT_THAT(forwarder_->GetRemoteForwarderStatus().lastError, Not(HasSubstr("hunter2")));

  settings = settingsFor("");
  settings.authURL = "ftp://127.0.0.1:1";
  settings.wsURL = "ws://127.0.0.1:1";
  forwarder_->StartRemoteForwarderWithSettings(settings, false);
  EXPECT_TRUE(log_.waitFor(
      "Remote forwarder error: post ftp://127.0.0.1:1/api/client/login: unsupported protocol scheme \"ftp\""))
      << log_.all();
}

}  // namespace
}  // namespace tavenly
