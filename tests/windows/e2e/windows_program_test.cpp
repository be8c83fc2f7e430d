// The real brenn-tavenly.exe under Wine, reached from Linux as any client would reach it. The
// tools its print back end runs are stand-ins (tests/windows/standins) found the way Windows
// finds them: first on the PATH (through WINEPATH) or named by SUMATRAPDF_PATH.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <csignal>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "common/text.h"
#include "platform/process.h"
#include "support/base64_encode.h"
#include "support/fake_cloud_server.h"
#include "support/free_port.h"
#include "support/http_call.h"
#include "support/pdf_fixture.h"
#include "support/program_runner.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "support/ws_client.h"
#include "wine_session.h"

namespace tavenly {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::httpCall;
using ::testing::MatchesRegex;
using ::testing::Not;
using testing::ProgramRunner;
using testing::readFile;
using testing::requiredEnv;
using testing::WsTestClient;

std::string machineGuid() {
  const std::string out = runInWine({"reg", "query", "HKLM\\SOFTWARE\\Microsoft\\Cryptography", "/v", "MachineGuid"});
  std::smatch match;
  const std::regex guid("REG_SZ\\s+([0-9A-Fa-f-]+)");
  if (!std::regex_search(out, match, guid)) return {};
  return toUpper(match[1].str());
}

constexpr const char* kRunKey = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";

class WindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(requiredEnv("WINEPREFIX").empty()) << "scripts/test-windows.sh makes the Wine prefix";
    ASSERT_FALSE(requiredEnv("TAVENLY_WINDOWS_PROGRAM").empty()) << "name brenn-tavenly.exe";
    ASSERT_FALSE(requiredEnv("TAVENLY_STANDINS").empty()) << "name the folder of the stand-in tools";
    // A folder with a blank in its name, as under Program Files.
    programDir_ = temp_.path() / "Brenn Tavenly";
    fs::create_directories(programDir_);
    fs::copy_file(requiredEnv("TAVENLY_WINDOWS_PROGRAM"), programDir_ / "brenn-tavenly.exe");
    fs::create_directories(tools());
    for (const char* tool : {"wmic.exe", "powershell.exe", "SumatraPDF.exe"})
      fs::copy_file(fs::path(requiredEnv("TAVENLY_STANDINS")) / tool, tools() / tool);
    fs::create_directories(state());
    programData_ = temp_.path() / "ProgramData";
  }

  void TearDown() override {
    if (program_ && program_->started()) {
      program_->signal(SIGINT);
      program_->waitForExit(30s);
    }
  }

  fs::path tools() const { return temp_.path() / "tools"; }
  fs::path state() const { return temp_.path() / "state"; }
  fs::path dataDir() const { return programData_ / "Tavenly"; }
  void writeState(const std::string& name, const std::string& content) {
    std::ofstream(state() / name, std::ios::binary) << content;
  }

  // Starts the program headless with `settings` as its settings.json; waits for its ready line.
  void launch(const std::string& settings, std::map<std::string, std::string> environment = {}) {
    fs::create_directories(dataDir());
    if (!settings.empty()) std::ofstream(dataDir() / "settings.json") << settings;
    environment.insert({{"WINEDEBUG", "-all"},
                        {"WINEDLLOVERRIDES", "mscoree,mshtml="},
                        {"WINEPATH", windowsPath(tools())},
                        {"TAVENLY_STANDIN_DIR", windowsPath(state())},
                        // Wine takes the ANSI code page from the locale's name.
                        {"LC_ALL", locale_}});
    // Wine sets ProgramData from its registry whatever the environment says: a test with a data
    // folder of its own names it as a station would; otherwise the installation's default on C:.
    if (programDataVariable_.empty()) environment.insert({"TAVENLY_DATA_DIR", windowsPath(dataDir())});
    program_ = std::make_unique<ProgramRunner>(wine(), std::vector<std::string>{exe(), "--headless"}, environment,
                                               temp_.path() / "output.txt");
    ASSERT_TRUE(program_->started());
    ASSERT_TRUE(program_->waitForOutput("Front end in a browser:", 180s)) << program_->output();
    std::smatch match;
    const std::string out = program_->output();
    ASSERT_TRUE(
        std::regex_search(out, match, std::regex("Control service: http://127.0.0.1:(\\d+)/logs\\?token=(\\S+)")))
        << out;
    controlPort_ = static_cast<uint16_t>(std::stoi(match[1].str()));
    token_ = match[2].str();
  }

  std::string exe() const { return (programDir_ / "brenn-tavenly.exe").string(); }

  std::unique_ptr<WsTestClient> connect(uint16_t port, const std::string& target = "/ws") {
    auto client = WsTestClient::connect(port, target);
    EXPECT_TRUE(client) << client.error() << "\n" << program_->output();
    return client ? std::move(*client) : nullptr;
  }

  // Sends `request` and returns the answer.
  json::value ask(WsTestClient& client, const std::string& request, std::chrono::seconds limit = 60s) {
    EXPECT_TRUE(client.send(request));
    Result<json::value> answer = client.readJson(limit);
    EXPECT_TRUE(answer) << answer.error() << "\n" << program_->output();
    return answer ? *answer : json::value();
  }

  // Every call the stand-ins recorded, in order.
  std::vector<json::object> calls(const std::string& tool = "") const {
    std::vector<json::object> found;
    std::istringstream lines(readFile(state() / "calls.jsonl").value_or(""));
    for (std::string line; std::getline(lines, line);) {
      json::object call = json::parse(line).as_object();
      if (tool.empty() || call.at("tool").as_string() == tool) found.push_back(std::move(call));
    }
    return found;
  }

  static std::vector<std::string> argsOf(const json::object& call) {
    std::vector<std::string> args;
    for (const json::value& arg : call.at("args").as_array()) args.emplace_back(arg.as_string());
    return args;
  }

  json::value callOperation(const std::string& operation, const std::string& args) {
    Result<testing::HttpReply> reply = httpCall(controlPort_, "POST", "/api/call/" + operation + "?token=" + token_,
                                                {{"Content-Type", "application/json"}}, args, 60s);
    EXPECT_TRUE(reply) << reply.error();
    if (!reply) return {};
    EXPECT_EQ(reply->status, 200) << reply->body;
    return json::parse(reply->body);
  }

  std::string printJob(const std::string& printer, const std::string& options = "") const {
    return R"({"printer":")" + printer + R"(","content":")" + testing::encodeBase64(testing::samplePdf("Wine")) + "\"" +
           options + "}";
  }

  testing::TempDir temp_;
  fs::path programDir_;
  fs::path programData_;
  std::string programDataVariable_;  // ProgramData as the program sees it, when not programData_ on Z:
  std::unique_ptr<ProgramRunner> program_;
  uint16_t controlPort_ = 0;
  std::string token_;
  std::string locale_ = "en_US.UTF-8";
};

std::string endpointSettings(uint16_t port, const std::string& extra = "") {
  return R"({"serverPort":")" + std::to_string(port) + "\"" + extra + "}";
}

// ---------------------------------------------------------------------------------------------
// The program: data folder, control service, settings secrets, client id, start on boot, stop.

using WindowsProgram = WindowsTest;

TEST_F(WindowsProgram, ServesFromItsDataFolderProtectsSecretsRegistersAtLogonAndStopsOnCtrlC) {
  // The data folder of a real installation: %ProgramData% as Windows sets it.
  programDataVariable_ = "C:\\ProgramData";
  programData_ = unixPath(programDataVariable_);
  fs::remove_all(dataDir());
  writeState("wmic.out", "\r\r\nNode,Default,Name\r\r\nDESK,TRUE,Office Printer\r\r\n");
  const uint16_t port = testing::freePort();
  ASSERT_NO_FATAL_FAILURE(launch(endpointSettings(port)));
  const std::string out = program_->output();
  EXPECT_THAT(out, HasSubstr("Ready: print endpoint ws://127.0.0.1:" + std::to_string(port) + "/ws"));
  EXPECT_THAT(out, HasSubstr("settings: C:\\ProgramData\\Tavenly\\settings.json"));
  EXPECT_THAT(out, HasSubstr("logs: C:\\ProgramData\\Tavenly\\logs"));
  EXPECT_FALSE(fs::is_empty(dataDir() / "logs"));

  // The control service answers with its token only.
  EXPECT_EQ(httpCall(controlPort_, "GET", "/api/forwarder/status?token=" + token_)->status, 200);
  EXPECT_EQ(httpCall(controlPort_, "GET", "/api/forwarder/status")->status, 401);
  EXPECT_EQ(httpCall(controlPort_, "GET", "/ui/?token=" + token_)->status, 200);

  // The client id comes from the registry's MachineGuid.
  const std::string guid = machineGuid();
  ASSERT_EQ(guid.size(), 36u);
  // (The file holds what was saved; the program's settings add the defaults, the id among them.)
  json::object settings = callOperation("GetSettings", "[]").as_object();
  EXPECT_EQ(settings.at("remoteClientId").as_string(), guid);

  // Saving a key and autoStart: the key is stored protected, the Run value names the program.
  const std::string key = "k3y-" + std::to_string(port);
  settings["serverKey"] = key;
  settings["remoteSecretKey"] = "cloud-secret";
  settings["autoStart"] = true;
  runInWine({"reg", "delete", kRunKey, "/v", "TavenlyClient", "/f"});
  callOperation("SaveSettings", "[" + json::serialize(settings) + "]");
  const std::string stored = *readFile(dataDir() / "settings.json");
  EXPECT_THAT(stored, Not(HasSubstr(key)));
  EXPECT_THAT(stored, Not(HasSubstr("cloud-secret")));
  EXPECT_THAT(json::parse(stored).at("serverKey").as_string().c_str(), MatchesRegex("dpapi:[A-Za-z0-9+/=]+"));
  const std::string run = runInWine({"reg", "query", kRunKey, "/v", "TavenlyClient"});
  EXPECT_THAT(run, HasSubstr("REG_SZ    \"" + windowsPath(programDir_ / "brenn-tavenly.exe") + "\""));

  settings["autoStart"] = false;
  callOperation("SaveSettings", "[" + json::serialize(settings) + "]");
  EXPECT_EQ(runInWine({"reg", "query", kRunKey, "/v", "TavenlyClient"}), "") << "the Run value is deleted";

  // reg.exe ran with the nine and five arguments, and the path stayed one argument.
  // Ctrl+C in the console runs the clean-up and ends the program.
  program_->signal(SIGINT);
  EXPECT_EQ(program_->waitForExit(60s), 0);
  EXPECT_THAT(program_->output(), HasSubstr("Brenn-Tavenly Client stopped"));

  // The next start reads the protected key back: clients now need it.
  ASSERT_NO_FATAL_FAILURE(launch(""));
  Result<std::unique_ptr<WsTestClient>> refused = WsTestClient::connect(port);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "http 401");
  auto client = connect(port, "/ws?key=" + key);
  ASSERT_TRUE(client);
  Result<json::value> greeting = client->readJson(60s);
  ASSERT_TRUE(greeting) << greeting.error();
  EXPECT_EQ(greeting->as_object().if_contains("type") ? greeting->at("type") : json::value(), "printer_list")
      << json::serialize(*greeting);
}

TEST_F(WindowsProgram, ForwarderLogsInWithTheMachineIdAndPrintsACloudTask) {
  testing::FakeCloudServer cloud;
  cloud.setLoginReply({200, R"({"token":"wine-token"})", ""});
  writeState("printers.txt", "Office Printer\n");
  writeState("wmic.out", "\r\r\nNode,Default,Name\r\r\nDESK,TRUE,Office Printer\r\r\n");
  ASSERT_NO_FATAL_FAILURE(
      launch(endpointSettings(testing::freePort(), R"(,"remoteAutoConnect":true,"remoteServer":")" + cloud.baseURL() +
                                                       R"(","remoteSecretKey":"wine-secret")")));
  auto session = cloud.nextSession(60s);
  ASSERT_TRUE(session) << program_->output();
  ASSERT_TRUE(cloud.waitForLogins(1));
  EXPECT_THAT(cloud.logins().at(0).body, HasSubstr(machineGuid()));
  EXPECT_THAT(cloud.logins().at(0).body, HasSubstr("wine-secret"));
  auto report = session->nextWithCmd("report_printers", 60s);
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_THAT(json::serialize(report->at("printers")), HasSubstr(R"("printer_name":"Office Printer")"));

  session->send(R"({"cmd":"print_task","task_id":"w-1","printer":"Office Printer","content":")" +
                testing::encodeBase64(testing::samplePdf("cloud")) + R"(","job":{"name":"cloud","copies":1}})");
  auto result = session->nextWithCmd("report_result", 120s);
  ASSERT_TRUE(result.ok()) << result.error() << "\n" << program_->output();
  EXPECT_EQ(json::serialize(*result),
            R"({"cmd":"report_result","message":"Printed successfully","status":"success","task_id":"w-1"})");
}

// The end of the user's session (logoff, shutdown) reaches a console program that loaded user32
// only as WM_QUERYENDSESSION / WM_ENDSESSION to its windows; wineboot sends them to every
// program of the prefix, so this test runs alone (and on a display, where Wine makes windows).
using WindowsSession = WindowsTest;

TEST_F(WindowsSession, EndOfSessionRunsTheCleanUp) {
  ASSERT_FALSE(requiredEnv("DISPLAY").empty()) << "Wine needs a display for windows: run under xvfb-run";
  ASSERT_NO_FATAL_FAILURE(launch(endpointSettings(testing::freePort())));
  Result<ProcessOutput> ended = runProcess(wine(), {"wineboot", "--end-session"});
  ASSERT_TRUE(ended) << ended.error();
  EXPECT_EQ(program_->waitForExit(60s), 0) << program_->output();
  EXPECT_THAT(program_->output(), HasSubstr("Brenn-Tavenly Client stopped"));
}

// ---------------------------------------------------------------------------------------------
// Printing through the stand-ins.

class WindowsPrinting : public WindowsTest {
 protected:
  void SetUp() override {
    WindowsTest::SetUp();
    // A Chinese Windows: the tools print in code page 936 (GBK), and wmic ends its lines in a
    // doubled carriage return.
    locale_ = "zh_CN.UTF-8";
    writeState("wmic.out",
               "\r\r\nNode,Default,Name\r\r\nDESK,TRUE,\xb2\xc6\xce\xf1\xb4\xf2\xd3\xa1\xbb\xfa\r\r\n"
               "DESK,FALSE,Office Printer\r\r\n");
    writeState("printers.txt", "财务打印机\nOffice Printer\nJammed\nBroken\n" + hostileName() + "\n");
    writeState("printers.json", R"([{"Name":"Office Printer","Default":true},{"Name":"  ","Default":false}])");
    writeState("behaviour.txt", "Jammed\tfail-job\nBroken\texit-3\n");
    // A job of another program, queued before ours and never leaving.
    writeState("queue.txt", "Office Printer\t5\tPrinting\tquarterly.xlsx\t-1\n");
  }

  static std::string hostileName() { return "Bob's \"Desk\" $env:PATH `whoami` ;x"; }
};

TEST_F(WindowsPrinting, ListsPrintersFromWmicThenFromPowerShellOnceWmicIsGone) {
  const uint16_t port = testing::freePort();
  ASSERT_NO_FATAL_FAILURE(launch(endpointSettings(port)));
  auto client = connect(port);
  ASSERT_TRUE(client);
  EXPECT_EQ(json::serialize(client->readJson(60s)->at("data")),
            R"([{"name":"财务打印机","isDefault":true},{"name":"Office Printer","isDefault":false}])");
  const std::vector<json::object> wmic = calls("wmic");
  ASSERT_FALSE(wmic.empty());
  EXPECT_THAT(argsOf(wmic.back()), ElementsAre("printer", "get", "name,default", "/format:csv"));

  // As on a Windows without WMIC: PowerShell's Get-Printer answers, its blank name left out.
  fs::remove(tools() / "wmic.exe");
  const json::value list = ask(*client, R"({"type":"get_printers"})");
  EXPECT_EQ(json::serialize(list.at("data")), R"([{"name":"Office Printer","isDefault":true}])");
  const std::vector<std::string> args = argsOf(calls("powershell").back());
  ASSERT_EQ(args.size(), 4u);
  EXPECT_THAT(args, ElementsAre("-NoProfile", "-NonInteractive", "-Command", HasSubstr("Get-Printer")));
}

TEST_F(WindowsPrinting, CapabilitiesTakeThePrinterNameAsDataOnly) {
  const uint16_t port = testing::freePort();
  ASSERT_NO_FATAL_FAILURE(launch(endpointSettings(port)));
  auto client = connect(port);
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->readJson(60s));

  const json::value caps = ask(*client, R"({"type":"get_printer_caps","printer":"  Office Printer "})");
  EXPECT_EQ(caps.at("type"), "printer_caps");
  EXPECT_EQ(caps.at("data").at("name"), "Office Printer");
  EXPECT_EQ(caps.at("data").at("driverName"), "Stand-in Driver");
  EXPECT_EQ(calls("powershell").back().at("printerVariable"), "Office Printer");

  json::object request{{"type", "get_printer_caps"}, {"printer", hostileName()}};
  const json::value hostile = ask(*client, json::serialize(request));
  EXPECT_EQ(hostile.at("data").at("name"), json::value(hostileName()));
  const json::object call = calls("powershell").back();
  EXPECT_EQ(call.at("printerVariable"), json::value(hostileName()));
  EXPECT_THAT(argsOf(call).back(), Not(HasSubstr("Bob")));

  EXPECT_EQ(json::serialize(ask(*client, R"({"type":"get_printer_caps","printer":"Nowhere"})")),
            R"({"status":"error","message":"get printer capabilities failed: exit status 1"})");
}

TEST_F(WindowsPrinting, JobsReachSumatraWithTheirOptionsAndEndAsTheQueueSays) {
  const uint16_t port = testing::freePort();
  // A folder is passed over for the next place: SumatraPDF on the PATH.
  ASSERT_NO_FATAL_FAILURE(launch(endpointSettings(port), {{"SUMATRAPDF_PATH", windowsPath(temp_.path())}}));
  auto client = connect(port);
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->readJson(60s));

  const json::value printed = ask(*client, printJob("Office Printer", R"(,"job":{"name":"wine","copies":2},
      "pages":{"range":"1-3,5","set":"odd"},"layout":{"scale":"FIT","orientation":"Landscape"},
      "sides":{"mode":"long-edge"},"color":{"mode":"Grayscale"},"paper":{"size":"A4"},"tray":{"bin":"2"})"));
  EXPECT_EQ(json::serialize(printed), R"({"status":"success","message":"Printed successfully"})") << program_->output();
  std::vector<json::object> sumatra = calls("SumatraPDF");
  ASSERT_EQ(sumatra.size(), 1u);
  std::vector<std::string> args = argsOf(sumatra[0]);
  EXPECT_THAT(args, ElementsAre("-print-to", "Office Printer", "-print-settings",
                                "1-3,5,odd,fit,landscape,duplex,monochrome,paper=A4,bin=2,2x",
                                MatchesRegex(R"(C:\\.*\\tavenly-[0-9]+\.pdf)")));
  EXPECT_FALSE(fs::exists(unixPath(args.back()))) << "the temporary file is removed";
  for (const json::object& call : calls("powershell")) EXPECT_EQ(call.at("printerVariable"), "Office Printer");

  // No option and one copy: the printer, non-ASCII, the paper the document itself has, the file.
  EXPECT_EQ(ask(*client, printJob("财务打印机", R"(,"paper":{"size":""})")).at("status"), "success");
  args = argsOf(calls("SumatraPDF").back());
  EXPECT_THAT(args, ElementsAre("-print-to", "财务打印机", "-print-settings", "paper=A4",
                                MatchesRegex(R"(C:\\.*\\tavenly-[0-9]+\.pdf)")));

  EXPECT_EQ(json::serialize(ask(*client, printJob("Jammed"))),
            R"({"status":"error","message":"Printed 0/1 copies. Error: print job failed: Error, Printing"})");
  EXPECT_EQ(json::serialize(ask(*client, printJob("Broken"))),
            R"({"status":"error","message":"Printed 0/1 copies. Error: sumatra print failed: exit status 3"})");
  for (const json::object& call : calls("SumatraPDF")) {
    const fs::path document = unixPath(std::string(call.at("args").as_array().back().as_string()));
    EXPECT_TRUE(testing::waitUntil([&] { return !fs::exists(document); }, 30s)) << document;
  }
}

// ---------------------------------------------------------------------------------------------
// A job that never reaches the queue: the two-minute limit, waited out in full.

using WindowsTimeout = WindowsPrinting;

TEST_F(WindowsTimeout, AJobThatNeverReachesTheQueueEndsAfterTwoMinutes) {
  writeState("behaviour.txt", "Office Printer\tno-job\n");
  const uint16_t port = testing::freePort();
  ASSERT_NO_FATAL_FAILURE(launch(endpointSettings(port)));
  auto client = connect(port);
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->readJson(60s));
  EXPECT_EQ(json::serialize(ask(*client, printJob("Office Printer"), 200s)),
            R"({"status":"error","message":"Printed 0/1 copies. Error: print job not queued within 2m0s"})");
  const std::vector<json::object> sumatra = calls("SumatraPDF");
  ASSERT_EQ(sumatra.size(), 1u);
  EXPECT_FALSE(fs::exists(unixPath(std::string(sumatra[0].at("args").as_array().back().as_string()))));
}

}  // namespace
}  // namespace tavenly
