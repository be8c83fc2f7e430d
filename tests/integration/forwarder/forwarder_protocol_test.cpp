// The forwarder's wire protocol against an in-process cloud print server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>
#include <chrono>
#include <thread>

#include "forwarder_fixture.h"
#include "support/base64_encode.h"
#include "support/pdf_fixture.h"
#include "support/wine.h"

namespace tavenly {
namespace {

using testing::FakeCloudServer;
using testing::ForwarderTest;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

class ForwarderProtocol : public ForwarderTest {};

std::string printTask(const std::string& cmd, const std::string& taskID, const std::string& content) {
  return R"({"cmd":")" + cmd + R"(","task_id":)" + taskID + R"(,"printer":"Office","content":")" + content + R"("})";
}

TEST_F(ForwarderProtocol, LogsInAndOpensTheSocketWithAndWithoutAClientName) {
  struct Case {
    std::string name;
    std::string body;
    std::optional<std::string> nameHeader;
  };
  const Case cases[] = {
      {"Front Desk",
       std::string(R"({"client_id":"CLIENT-1","client_name":"Front Desk","secret_key":")") + testing::kSecret + R"("})",
       "Front Desk"},
      {"", std::string(R"({"client_id":"CLIENT-1","secret_key":")") + testing::kSecret + R"("})", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCloudServer server;
    forwarder().StartRemoteForwarderWithSettings(settingsFor(server.baseURL(), c.name), false);
    auto session = server.nextSession();
    ASSERT_TRUE(session) << log_.all();
    const auto login = server.logins().at(0);
    EXPECT_EQ(login.method, "POST");
    EXPECT_EQ(login.target, "/api/client/login");
    EXPECT_EQ(login.headers.at("content-type"), "application/json");
    EXPECT_EQ(login.body, c.body);
    EXPECT_EQ(session->headers.at("authorization"), "Bearer tok-123");
    EXPECT_EQ(session->headers.at("x-client-id"), "CLIENT-1");
    if (c.nameHeader) {
      EXPECT_EQ(session->headers.at("x-client-name"), *c.nameHeader);
    } else {
      EXPECT_FALSE(session->headers.contains("x-client-name"));
    }
    // The first message is the printer report: keys in order, one line feed, a failing
    // printer reported with empty capabilities.
    auto report = session->next();
    ASSERT_TRUE(report.ok()) << report.error();
    EXPECT_EQ(
        *report,
        R"({"cmd":"report_printers","printers":[)"
        R"({"capabilities":{"colorSupported":true,"duplexSupported":false},"is_ready":true,"paper_spec":"","printer_name":"Office","printer_type":"system","supported_format":"pdf"},)"
        R"({"capabilities":{},"is_ready":true,"paper_spec":"","printer_name":"Broken","printer_type":"system","supported_format":"pdf"}]})"
        "\n");
    EXPECT_TRUE(log_.waitFor("Get printer capabilities failed: Broken: printer is unreachable"));
    EXPECT_TRUE(
        log_.waitFor("Remote forwarder connected: ws://127.0.0.1:" + std::to_string(server.port()) + "/ws/client"));
    const auto status = forwarder_->GetRemoteForwarderStatus();
    EXPECT_TRUE(status.connected);
    EXPECT_EQ(status.lastError, "");
    forwarder_->StopRemoteForwarder();
  }
}

TEST_F(ForwarderProtocol, ReportsPeriodicallyAndOnRequest) {
  FakeCloudServer server;
  auto timing = testing::shortTiming();
  timing.reportInterval = 200ms;
  auto session = connect(server, timing);
  ASSERT_TRUE(session);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(session->nextWithCmd("report_printers", 2s).ok());
  EXPECT_GE(std::chrono::steady_clock::now() - start, 500ms);
}

TEST_F(ForwarderProtocol, ReportsAnEmptyListWithoutPrinters) {
  printer_.printers = std::vector<PrinterInfo>{};
  FakeCloudServer server;
  auto session = connect(server);
  ASSERT_TRUE(session);
  session->send(R"({"cmd":"get_printers"})");
  auto report = session->next();
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(*report, "{\"cmd\":\"report_printers\",\"printers\":[]}\n");
}

TEST_F(ForwarderProtocol, PrintsTasksAndReportsTheirResults) {
  FakeCloudServer server;
  auto session = connect(server);
  ASSERT_TRUE(session);
  const std::string pdf = testing::encodeBase64(testing::samplePdf("Forwarded"));
  struct Case {
    std::string message;
    bool binary;
    std::string expected;
  };
  const Case cases[] = {
      {printTask("print_task", R"("t-1")", pdf), false,
       R"({"cmd":"report_result","message":"Printed successfully","status":"success","task_id":"t-1"})"},
      {printTask(" Print_Task ", R"("t-2")", pdf), true,
       R"({"cmd":"report_result","message":"Printed successfully","status":"success","task_id":"t-2"})"},
      {printTask("print_task", R"("t-3")", "not base64!"), false,
       R"({"cmd":"report_result","message":"Invalid Base64 content","status":"failed","task_id":"t-3"})"},
  };
  for (const Case& c : cases) {
    session->send(c.message, c.binary);
    auto result = session->next();
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(*result, c.expected + "\n");
  }
  EXPECT_EQ(printer_.runs().size(), 2u);
}

TEST_F(ForwarderProtocol, InvalidTasksAreLoggedAndNotAnswered) {
  FakeCloudServer server;
  auto session = connect(server);
  ASSERT_TRUE(session);
  const std::string pdf = testing::encodeBase64(testing::samplePdf("x"));
  session->send(printTask("print_task", "42", pdf));
  session->send(R"({"cmd":"print_task","task_id":"t-5","printer":"Office","job":{"copies":2.0},"content":")" + pdf +
                "\"}");
  session->send(R"({"cmd":"auth_resp","anything":[1,2]})");
  session->send(R"({"cmd":7})");
  session->send(R"({"no_cmd":true})");
  session->send("null");
  session->send(R"({"cmd":"get_printers"})");
  // The next thing the server hears is the answer to get_printers: no result for either task.
  auto next = session->nextJson();
  ASSERT_TRUE(next.ok());
  EXPECT_EQ(next->at("cmd"), "report_printers");
  EXPECT_EQ(log_.count("Invalid print task: "), 2u) << log_.all();
  EXPECT_THAT(log_.all(), HasSubstr("Invalid print task: cannot decode task_id: expected string, got number"));
  EXPECT_EQ(log_.count("Remote forwarder auth ok"), 1u);
  EXPECT_TRUE(printer_.runs().empty());
  EXPECT_TRUE(forwarder_->GetRemoteForwarderStatus().connected);
}

TEST_F(ForwarderProtocol, AnswersGetPrintersOnlyAfterALongPrint) {
  FakeCloudServer server;
  auto session = connect(server);
  ASSERT_TRUE(session);
  printer_.hold(true);
  session->send(printTask("print_task", R"("slow")", testing::encodeBase64(testing::samplePdf("slow"))));
  ASSERT_TRUE(printer_.waitForRuns(1));
  session->send(R"({"cmd":"get_printers"})");
  EXPECT_EQ(session->next(500ms).error(), "timeout");
  printer_.hold(false);
  auto first = session->nextJson();
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->at("cmd"), "report_result");
  auto second = session->nextJson();
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->at("cmd"), "report_printers");
}

TEST_F(ForwarderProtocol, AMessageOverTheLimitClosesWith1009AndReconnects) {
  FakeCloudServer server;
  auto session = connect(server);
  ASSERT_TRUE(session);
  const auto sent = std::chrono::steady_clock::now();
  session->send(std::string(8 * 1024 * 1024 + 1, ' '));
  EXPECT_EQ(session->next().error(), "closed 1009");
  EXPECT_TRUE(log_.waitFor("Remote forwarder error: ws read failed: message too big")) << log_.all();
  auto again = server.nextSession();
  ASSERT_TRUE(again);
  EXPECT_GE(std::chrono::steady_clock::now() - sent, testing::shortTiming().reconnectDelay);
}

TEST_F(ForwarderProtocol, AWriteStuckPastFiveSecondsEndsTheLink) {
  // Wine takes any amount of data from an overlapped send whatever the peer reads, so a write
  // never gets stuck there; the limit is tested where a socket's buffers are real.
  if (testing::runningUnderWine()) GTEST_SKIP() << "writes to a peer that stops reading complete at once under Wine";
  FakeCloudServer server;
  ForwarderTiming timing = testing::shortTiming();
  timing.writeLimit = ForwarderTiming{}.writeLimit;  // the program's own limit
  auto session = connect(server, timing);
  ASSERT_TRUE(session);
  // A server that stops reading, then asks for a report larger than the connection buffers.
  printer_.capabilitiesPadding = 24 * 1024 * 1024;
  session->stopReading();
  session->send(R"({"cmd":"get_printers"})");
  EXPECT_TRUE(log_.waitFor("Report printers failed: ws write failed: timed out after 5s", 1, 30s)) << log_.all();
  EXPECT_TRUE(log_.waitFor("Remote forwarder error: ", 1, 30s)) << log_.all();
  printer_.capabilitiesPadding = 0;
  auto again = server.nextSession(30s);
  ASSERT_TRUE(again) << log_.all();
  EXPECT_TRUE(again->nextWithCmd("report_printers").ok());
}

TEST_F(ForwarderProtocol, MessagesThatAreNoObjectEndTheConnection) {
  FakeCloudServer server;
  auto session = connect(server);
  ASSERT_TRUE(session);
  const std::pair<std::string, std::string> cases[] = {
      {"[1,2]", "invalid message: expected a json object, got array"},
      {"hello", "invalid message: "},
      {"", "invalid message: "},
  };
  for (const auto& [message, error] : cases) {
    SCOPED_TRACE(message);
    session->send(message);
    EXPECT_EQ(session->next().error(), "ended");
    EXPECT_TRUE(log_.waitFor("Remote forwarder error: " + error)) << log_.all();
    session = server.nextSession();
    ASSERT_TRUE(session);
    ASSERT_TRUE(session->nextWithCmd("report_printers").ok());
  }
}

TEST_F(ForwarderProtocol, AnswersServerPingsAndCloses) {
  FakeCloudServer server;
  auto session = connect(server);
  ASSERT_TRUE(session);
  session->ping("are you there");
  session->send(R"({"cmd":"get_printers"})");
  ASSERT_TRUE(session->nextWithCmd("report_printers").ok());
  EXPECT_EQ(session->pongsReceived(), std::vector<std::string>{"are you there"});

  session->closeWith(4001);
  EXPECT_EQ(session->next().error(), "closed 4001");
  EXPECT_TRUE(log_.waitFor("Remote forwarder error: ws read failed: closed by server with code 4001")) << log_.all();
}

TEST_F(ForwarderProtocol, ASilentServerTimesOutUnlessItAnswersPings) {
  FakeCloudServer server;
  auto timing = testing::shortTiming();
  timing.readLimit = 600ms;
  timing.pingInterval = 150ms;
  auto session = connect(server, timing);
  ASSERT_TRUE(session);
  // Pongs to the forwarder's pings keep a quiet connection alive past the read limit.
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(forwarder_->GetRemoteForwarderStatus().connected) << log_.all();
  EXPECT_THAT(session->pingsReceived(), ::testing::Contains("ping"));
  forwarder_->StopRemoteForwarder();

  FakeCloudServer quiet;
  timing.pingInterval = std::chrono::minutes(10);
  auto silent = connect(quiet, timing);
  ASSERT_TRUE(silent);
  EXPECT_TRUE(log_.waitFor("Remote forwarder error: ws read failed: no message or pong for 600ms")) << log_.all();
  EXPECT_EQ(silent->next().error(), "ended");
}

TEST_F(ForwarderProtocol, LoginFailuresAreRepeatedEveryReconnectDelay) {
  struct Case {
    testing::LoginReply reply;
    std::string error;
  };
  const Case cases[] = {
      {{401, R"({"error":"no"})", ""}, "login failed: status 401"},
      {{302, "", "http://elsewhere.example/steal"}, "login failed: status 302"},
      {{200, R"({"token":"   "})", ""}, "login failed: empty token"},
      {{200, "<html><body>Welcome</body></html>", ""}, "invalid login response: "},
      {{200, R"({"Token":12})", ""}, "cannot decode token: expected string, got number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    FakeCloudServer server;
    server.setLoginReply(c.reply);
    forwarder().StartRemoteForwarderWithSettings(settingsFor(server.baseURL()), false);
    ASSERT_TRUE(server.waitForLogins(3));
    const auto times = server.loginTimes();
    EXPECT_GE(times[2] - times[1], testing::shortTiming().reconnectDelay);
    EXPECT_THAT(forwarder_->GetRemoteForwarderStatus().lastError, StartsWith(c.error));
    EXPECT_TRUE(log_.waitFor("Remote forwarder error: " + c.error, 2));
    EXPECT_EQ(server.sessionCount(), 0u);
    forwarder_->StopRemoteForwarder();
  }
}

}  // namespace
}  // namespace tavenly
