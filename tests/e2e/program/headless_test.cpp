// The real program, headless, against the private CUPS scheduler of scripts/cups-rig.sh.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <csignal>
#include <ctime>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "platform/process.h"
#include "support/base64_encode.h"
#include "support/clock.h"
#include "support/free_port.h"
#include "support/http_call.h"
#include "support/pdf_fixture.h"
#include "support/program_runner.h"
#include "support/raw_client.h"
#include "support/temp_dir.h"
#include "support/ws_client.h"

namespace tavenly {
namespace {

using testing::encodeBase64;
using testing::freePort;
using ::testing::HasSubstr;
using testing::httpCall;
using ::testing::Not;
using testing::ProgramRunner;
using testing::RawClient;
using testing::readFile;
using testing::requiredEnv;
using testing::samplePdf;
using testing::TempDir;
using testing::WsTestClient;

// Starts the built program as a child process with --headless and judges it from outside, by its
// WebSocket endpoint, its HTTP control service, its printed output, its log and its settings file.
// A test takes a free port and calls launch, which writes settings.json into the test's own folder
// and waits until the program names that port. Clients then connect, and a signal or a clean-up
// call must end the program with exit code 0. The control service's port and token are known only
// from the program's output, so a test has to wait for that output before it can make a control
// call.
std::set<std::filesystem::path> filesIn(const std::filesystem::path& dir) {
  std::set<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) files.insert(entry.path());
  return files;
}

// GoogleTest builds a new fixture object for each test, so settings and logs are not carried from
// one test to the next. Launches within one test do share the folder.
class HeadlessProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes GoogleTest skip the test body, so without the rig no program is
    // started.
    ASSERT_FALSE(requiredEnv("CUPS_SERVER").empty()) << "start the rig first: scripts/cups-rig.sh start DIR";
    ASSERT_FALSE(requiredEnv("TAVENLY_PROGRAM").empty()) << "run through ctest, which names the program";
  }

  // Starts the program with a settings file holding `port`, `key` and the members `more`.
  std::unique_ptr<ProgramRunner> launch(uint16_t port, const std::string& key, const std::string& more = "") {
    std::filesystem::create_directories(dataDir());
    // The port is written as JSON text, and `key` and `more` go in unescaped. `more` has to start
    // with a comma: launch(8080, "k", R"(,"a":1)") writes
    // {"serverPort":"8080","serverKey":"k","a":1}. The temporary stream closes at the end of the
    // statement, so the file is complete before the program starts.
    std::ofstream(dataDir() / "settings.json")
        << R"({"serverPort":")" << port << R"(","serverKey":")" << key << R"(")" << more << "}";
    auto program = std::make_unique<ProgramRunner>(
        requiredEnv("TAVENLY_PROGRAM"), std::vector<std::string>{"--headless"},
        std::map<std::string, std::string>{{"ProgramData", temp_.path()}}, temp_.path() / "output.txt");
    // Fatal assertions need a function that returns void, so these two checks only record a
    // failure and the caller still receives the runner.
    EXPECT_TRUE(program->started());
    EXPECT_TRUE(program->waitForOutput("Starting server on port " + std::to_string(port))) << program->output();
    return program;
  }

  std::filesystem::path dataDir() const { return temp_.path() / "Tavenly"; }

  // The control service's port and token, as the program printed them.
  struct Control {
    // Port 0 with an empty token is what a caller gets when controlOf finds no service line.
    uint16_t port = 0;
    std::string token;
    std::map<std::string, std::string> bearer() const { return {{"Authorization", "Bearer " + token}}; }
    std::string streamRequest(const std::string& path) const {
      // The token travels in the query here instead of a header. The empty line at the end closes
      // the request head; without it the server would keep waiting for more header lines.
      return "GET " + path + "?token=" + token + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    }
  };
  static Control controlOf(ProgramRunner& program) {
    EXPECT_TRUE(program.waitForOutput("Front end in a browser: ")) << program.output();
    std::smatch found;
    // The match results hold iterators into the searched string, so the output is copied into a
    // named variable that outlives them.
    const std::string output = program.output();
    // The closing line break is part of the pattern, so a line caught half written cannot yield a
    // shortened token.
    if (!std::regex_search(output, found,
                           std::regex(R"(Control service: http://127\.0\.0\.1:(\d+)/logs\?token=([0-9a-f]{32,})\n)"))) {
      ADD_FAILURE() << output;
      return {};
    }
    return {static_cast<uint16_t>(std::stoi(found[1])), found[2]};
  }

  // The fixture outlives the locals of a test body, so the runner is destroyed before this folder
  // object is.
  TempDir temp_;
};

// Follows one job all the way: greeting, request, answer, the PDF the printer wrote, the log entry
// and the stop.
TEST_F(HeadlessProgram, PrintsAJobOnTheVirtualPrinterAndStopsOnSigterm) {
  const uint16_t port = freePort();
  auto program = launch(port, "");
  // A station admits pages of any site unless its settings say otherwise.
  auto client = WsTestClient::connect(port, "/ws", "https://any.example");
  ASSERT_TRUE(client.ok()) << client.error() << "\n" << program->output();
  // The printer list arrives unasked as the first message. It has to be read here, or the read
  // after the job would return it in place of the job's answer.
  auto greeting = (*client)->readJson();
  ASSERT_TRUE(greeting.ok()) << greeting.error();
  EXPECT_EQ(greeting->at("type"), "printer_list");
  EXPECT_THAT(boost::json::serialize(greeting->at("data")), HasSubstr(R"({"name":"PDF","isDefault":true})"));

  // The time in the marker tells this run's document from those of earlier runs in the same output
  // folder.
  const std::string marker = "Headless e2e " + std::to_string(std::time(nullptr));
  const std::string content = encodeBase64(samplePdf(marker));
  // Taken before the job is sent; a later snapshot could already contain the new file, and the
  // search below would skip it.
  const auto before = filesIn(requiredEnv("TAVENLY_RIG_PDF_OUT"));
  ASSERT_TRUE((*client)->send(R"({"printer":"PDF","content":")" + content + R"(","job":{"name":"headless e2e"}})"));
  auto answer = (*client)->readJson(std::chrono::seconds(120));
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer->at("status"), "success") << boost::json::serialize(*answer);
  EXPECT_EQ(answer->at("message"), "Printed successfully");

  // The virtual printer wrote a PDF holding the document's text.
  std::string printedText;
  for (const auto& file : filesIn(requiredEnv("TAVENLY_RIG_PDF_OUT"))) {
    if (before.count(file)) continue;
    auto text = runProcess("pdftotext", {file.string(), "-"});
    // Other jobs may write into the folder too, so a new file counts only if it holds the marker.
    // If none does, the text stays empty and the check after the loop fails.
    if (text && text->standardOutput.find(marker) != std::string::npos) printedText = text->standardOutput;
  }
  EXPECT_THAT(printedText, HasSubstr(marker));

  // The day's log has the job, but not the document.
  const std::string log = readFile(dataDir() / "logs" / testing::todaysLogFileName()).value_or("");
  // The length is that of the base64 text, not of the PDF: 3000 bytes of PDF would be logged as
  // 4000 chars.
  EXPECT_THAT(
      log, HasSubstr("Received WS message: {\"content\":\"<base64, " + std::to_string(content.size()) + " chars>\""));
  // The first 200 characters are enough to catch the content being logged in full or cut off after
  // a longer prefix.
  EXPECT_THAT(log, Not(HasSubstr(content.substr(0, 200))));
  EXPECT_THAT(log, HasSubstr("Print success"));

  program->signal(SIGTERM);
  // The wait gives an optional exit code, so a program that is still running fails this check just
  // as a nonzero code does.
  EXPECT_EQ(program->waitForExit(), 0);
  EXPECT_THAT(program->output(), HasSubstr("Server stopped"));
}

// The key is checked during the WebSocket handshake, so a client without it gets an HTTP status
// and no connection.
TEST_F(HeadlessProgram, UsesTheSavedKeyAndStopsOnSigint) {
  const uint16_t port = freePort();
  auto program = launch(port, "s3cret");
  auto refused = WsTestClient::connect(port);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "http 401");
  auto admitted = WsTestClient::connect(port, "/ws?key=s3cret");
  ASSERT_TRUE(admitted.ok()) << admitted.error();
  // Takes the greeting off the connection, so that the read after the stop can only meet the
  // closed connection.
  EXPECT_TRUE((*admitted)->read().ok());
  // A connected client does not hold the program up.
  program->signal(SIGINT);
  EXPECT_EQ(program->waitForExit(), 0);
  EXPECT_FALSE((*admitted)->read().ok());
}

TEST_F(HeadlessProgram, AStationWithASiteListAdmitsOnlyThoseSitesAndLocalPrograms) {
  const uint16_t port = freePort();
  // The listed site differs from the page's origin in letter case and in naming port 443, the
  // default for https. Both must still count as the same site.
  auto program = launch(port, "", R"(,"sitePolicy":"list","allowedSites":["https://Shop.Example:443"])");
  auto page = WsTestClient::connect(port, "/ws", "https://shop.example");
  ASSERT_TRUE(page.ok()) << page.error() << "\n" << program->output();
  auto greeting = (*page)->read();
  ASSERT_TRUE(greeting.ok()) << greeting.error();
  EXPECT_THAT(*greeting, HasSubstr("printer_list"));
  // No origin is passed here, which is how a local program differs from a web page.
  auto local = WsTestClient::connect(port);
  ASSERT_TRUE(local.ok()) << local.error();
  greeting = (*local)->read();
  ASSERT_TRUE(greeting.ok()) << greeting.error();
  EXPECT_THAT(*greeting, HasSubstr("printer_list"));

  // Repeated on purpose: the count at the end of the test expects one output line for all refusals
  // of this site.
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto other = WsTestClient::connect(port, "/ws", "https://other.example");
    ASSERT_FALSE(other.ok());
    EXPECT_EQ(other.error(), "http 403");
  }
  // What a refused page may read of a plain request: its site's refusal, and no printer name.
  RawClient probe(port);
  ASSERT_TRUE(probe.send("GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: https://other.example\r\n\r\n"));
  const std::string answer = probe.readUntil("Site not allowed");
  EXPECT_THAT(answer, HasSubstr("HTTP/1.1 403"));
  // A browser lets a page's script read an answer from another origin only if this header names
  // the page's origin.
  EXPECT_THAT(answer, HasSubstr("Access-Control-Allow-Origin: https://other.example"));
  EXPECT_THAT(answer, Not(HasSubstr("PDF")));

  program->signal(SIGTERM);
  EXPECT_EQ(program->waitForExit(), 0);
  const std::string output = program->output();
  size_t refusals = 0;
  // Each search starts one character after the last hit, so no line is counted twice. Three
  // WebSocket attempts and one plain request were refused, yet the site is reported once. The
  // output is taken after the exit, when no further line can follow.
  for (size_t at = output.find("Site not allowed: https://other.example"); at != std::string::npos;
       at = output.find("Site not allowed: https://other.example", at + 1)) {
    ++refusals;
  }
  EXPECT_EQ(refusals, 1u) << output;
}

TEST_F(HeadlessProgram, ControlServiceServesLogsSettingsAndEventsWithItsToken) {
  const uint16_t port = freePort();
  auto program = launch(port, "");
  ASSERT_TRUE(program->waitForOutput("Front end in a browser: ")) << program->output();
  std::smatch found;
  const std::string output = program->output();
  ASSERT_TRUE(std::regex_search(
      output, found, std::regex(R"(Control service: http://127\.0\.0\.1:(\d+)/logs\?token=([0-9a-f]{32,})\n)")))
      << output;
  const auto control = static_cast<uint16_t>(std::stoi(found[1]));
  const std::string token = found[2];
  const std::string withToken = "?token=" + token;
  const std::map<std::string, std::string> bearer{{"Authorization", "Bearer " + token}};

  auto page = httpCall(control, "GET", "/logs" + withToken);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_THAT(page->body, HasSubstr("Log server started on port " + std::to_string(control)));
  // The same path without the token, to show that the 200 answers depend on it.
  EXPECT_EQ(httpCall(control, "GET", "/api/logs")->status, 401);
  auto lines = httpCall(control, "GET", "/api/logs", bearer);
  ASSERT_TRUE(lines);
  EXPECT_THAT(lines->body, HasSubstr("Starting server on port " + std::to_string(port)));
  EXPECT_THAT(lines->body, Not(HasSubstr(token))) << "the token never reaches the log";
  EXPECT_THAT(readFile(dataDir() / "logs" / testing::todaysLogFileName()).value_or(""), Not(HasSubstr(token)));

  // Settings round trip through the browser transport.
  auto settings = httpCall(control, "POST", "/api/call/GetSettings", bearer, "[]");
  ASSERT_TRUE(settings);
  ASSERT_EQ(settings->status, 200) << settings->body;
  boost::json::value record = boost::json::parse(settings->body);
  EXPECT_EQ(record.at("serverPort").as_string(), std::to_string(port));
  // The whole record goes back with one member changed, as a settings window would send it.
  record.as_object()["language"] = "zh-CN";
  auto saved = httpCall(control, "POST", "/api/call/SaveSettings", bearer, "[" + boost::json::serialize(record) + "]");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->status, 200) << saved->body;
  EXPECT_THAT(readFile(dataDir() / "settings.json").value_or(""), HasSubstr("\"zh-CN\""));
  auto reread = httpCall(control, "POST", "/api/call/GetSettings", bearer, "[]");
  ASSERT_TRUE(reread);
  EXPECT_EQ(boost::json::parse(reread->body).at("language"), "zh-CN");
  // The array is valid JSON but 42 is not a settings record, so the call is refused with 422 and
  // not 400 or 500.
  auto wrong = httpCall(control, "POST", "/api/call/SaveSettings", bearer, "[42]");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 422);

  // The shell's events reach a browser: a WebSocket client changes the count.
  RawClient events(control);
  ASSERT_TRUE(events.send("GET /api/events" + withToken + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(control) +
                          "\r\n\r\n"));
  // Waits for the end of the response head, so the stream is open before the client below changes
  // the count.
  ASSERT_THAT(events.readUntil("\r\n\r\n"), HasSubstr("text/event-stream"));
  auto client = WsTestClient::connect(port);
  ASSERT_TRUE(client.ok()) << client.error();
  // The empty line ends an event in this stream format; including it makes sure the count is
  // exactly 1 and not the start of 10 or 12.
  EXPECT_THAT(events.readUntil("event: client_count\ndata: 1\n\n"), HasSubstr("event: client_count\ndata: 1\n\n"));

  // A settings file changed behind the program's back is read again on request.
  std::ofstream(dataDir() / "settings.json", std::ios::trunc)
      << R"({"serverPort":")" << port << R"(","serverKey":"","language":"en-US"})";
  auto reload = httpCall(control, "POST", "/api/reload" + withToken);
  ASSERT_TRUE(reload);
  EXPECT_EQ(reload->body, "Reload initiated");
  EXPECT_TRUE(program->waitForOutput("Settings reloaded")) << program->output();
  // The browser has to hear of the reload as well, or it would go on showing the old settings.
  EXPECT_THAT(events.readUntil("event: reload_settings"), HasSubstr("event: reload_settings"));
  auto afterReload = httpCall(control, "POST", "/api/call/GetSettings", bearer, "[]");
  ASSERT_TRUE(afterReload);
  EXPECT_EQ(boost::json::parse(afterReload->body).at("language"), "en-US");

  // A stop with a stream open still ends the program promptly and cleanly.
  program->signal(SIGTERM);
  EXPECT_EQ(program->waitForExit(), 0);
  // With the program gone the call has to fail. The two-second limit keeps the test short if
  // something still holds the port.
  EXPECT_FALSE(httpCall(control, "GET", "/api/logs", bearer, "", std::chrono::seconds(2)));
}

// The event stream is left unread while 120 clients connect, so the counts pile up for a reader
// that does not keep pace. The program must survive that and still deliver the final count.
TEST_F(HeadlessProgram, ManyClientsAtOnceWithASlowEventReaderKeepTheProgramUpAndTheCountTrue) {
  const uint16_t port = freePort();
  auto program = launch(port, "");
  const Control control = controlOf(*program);
  // A front end whose stream is read only later, while a crowd connects at once.
  RawClient events(control.port);
  ASSERT_TRUE(events.send(control.streamRequest("/api/events")));
  ASSERT_THAT(events.readUntil("\r\n\r\n"), HasSubstr("text/event-stream"));
  constexpr size_t kClients = 120;
  // Sized in advance, so the threads only fill existing slots and the vector never moves its
  // elements.
  std::vector<std::unique_ptr<WsTestClient>> clients(kClients);
  std::vector<std::thread> connecting;
  for (size_t group = 0; group < 4; ++group) {
    connecting.emplace_back([&, group] {
      // Thread 0 takes slots 0, 4, 8 and so on, thread 1 takes 1, 5, 9, which gives each of the
      // four threads 30 clients. No slot is shared, so no lock is needed.
      for (size_t i = group; i < kClients; i += 4) {
        auto client = WsTestClient::connect(port);
        // A failed connection leaves its slot null, and the main thread finds it after the join.
        if (client.ok()) clients[i] = std::move(*client);
      }
    });
  }
  // The threads hold references to locals of this test, so they must end before the clients are
  // examined or the test returns.
  for (auto& thread : connecting) thread.join();
  ASSERT_TRUE(std::all_of(clients.begin(), clients.end(), [](const auto& c) { return c != nullptr; }))
      << program->output();

  const std::string wanted = "event: client_count\ndata: " + std::to_string(kClients) + "\n\n";
  EXPECT_THAT(events.readUntil(wanted, std::chrono::seconds(30)), HasSubstr(wanted))
      << "the badge reaches the real count";
  // A wait of zero seconds only asks whether the program has ended. Any exit code, 0 included,
  // would fill the optional and fail the check.
  EXPECT_FALSE(program->waitForExit(std::chrono::seconds(0))) << "still running\n" << program->output();
  clients.clear();
  program->signal(SIGTERM);
  EXPECT_EQ(program->waitForExit(), 0) << program->output();
}

TEST_F(HeadlessProgram, AReloadAnsweredJustBeforeTheStopNeverRunsAfterTheCleanUp) {
  // The reload runs 100 ms after its answer; the stop comes just before that.
  for (const int delayMs : {80, 90, 95}) {
    SCOPED_TRACE(delayMs);
    const uint16_t port = freePort();
    auto program = launch(port, "");
    const Control control = controlOf(*program);
    auto reload = httpCall(control.port, "POST", "/api/reload", control.bearer());
    ASSERT_TRUE(reload);
    ASSERT_EQ(reload->body, "Reload initiated");
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    program->signal(SIGTERM);
    EXPECT_EQ(program->waitForExit(), 0) << program->output();
    const std::string output = program->output();
    const size_t stopped = output.find("Brenn-Tavenly Client stopped");
    // Has to be fatal: a search starting at npos finds nothing, so the check below would pass
    // without having looked at anything.
    ASSERT_NE(stopped, std::string::npos) << output;
    // Only the text after the stop line is searched; a reload that finished before the stop is
    // allowed.
    EXPECT_EQ(output.find("Settings reloaded", stopped), std::string::npos) << output;
  }
}

TEST_F(HeadlessProgram, RestartFromABrowserKeepsServingAndCleanupEndsTheProgram) {
  const uint16_t port = freePort();
  auto program = launch(port, "");
  const Control control = controlOf(*program);
  auto restart = httpCall(control.port, "POST", "/api/call/Restart", control.bearer(), "[]");
  ASSERT_TRUE(restart);
  EXPECT_EQ(restart->status, 200);
  // A restart hides the main window; without one, the program simply goes on serving.
  EXPECT_FALSE(program->waitForExit(std::chrono::seconds(2))) << program->output();
  auto logs = httpCall(control.port, "GET", "/api/logs", control.bearer());
  ASSERT_TRUE(logs);
  EXPECT_EQ(logs->status, 200);
  auto client = WsTestClient::connect(port);
  EXPECT_TRUE(client.ok()) << "the endpoint still serves";

  // A clean-up leaves nothing serving, so it is the end of the program, not a husk.
  auto cleanup = httpCall(control.port, "POST", "/api/call/Cleanup", control.bearer(), "[]");
  ASSERT_TRUE(cleanup);
  EXPECT_EQ(cleanup->status, 200);
  // No signal is sent in this test; the clean-up call alone has to bring the exit.
  EXPECT_EQ(program->waitForExit(), 0) << program->output();
  EXPECT_THAT(program->output(), HasSubstr("Server stopped"));
}

}  // namespace
}  // namespace tavenly
