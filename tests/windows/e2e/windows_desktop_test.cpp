// The real brenn-tavenly.exe as a Windows user starts it: no arguments, a desktop (Xvfb under
// Wine), Edge found through the registry's App Paths. Edge is a stand-in that records how it
// was started and shows a window; a probe does what a user's clicks on the tray icon and its
// menu do, and reads the state of the windows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <csignal>
#include <fstream>
#include <regex>
#include <sstream>

#include "support/free_port.h"
#include "support/http_call.h"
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
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using testing::ProgramRunner;
using testing::readFile;
using testing::requiredEnv;
using testing::waitUntil;

constexpr const char* kEdgeAppPath = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe";

// The tray menu's items, as the WM_COMMAND of a click carries them.
constexpr const char* kShowItem = "1";
constexpr const char* kHelpItem = "2";
constexpr const char* kSettingsItem = "3";
constexpr const char* kQuitItem = "4";

// One start of the Edge stand-in.
struct EdgeStart {
  std::string pid;
  std::vector<std::string> args;
  bool tokenVariable = false;
  std::string mode;  // from the --app address
};

class WindowsDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(requiredEnv("WINEPREFIX").empty()) << "scripts/test-windows.sh makes the Wine prefix";
    ASSERT_FALSE(requiredEnv("DISPLAY").empty()) << "the desktop needs a display (xvfb-run)";
    const fs::path standins = requiredEnv("TAVENLY_STANDINS");
    programDir_ = temp_.path() / "Brenn Tavenly";
    fs::create_directories(programDir_);
    fs::copy_file(requiredEnv("TAVENLY_WINDOWS_PROGRAM"), programDir_ / "brenn-tavenly.exe");
    fs::create_directories(temp_.path() / "tools");
    for (const char* tool : {"wmic.exe", "powershell.exe", "SumatraPDF.exe", "desktop_probe.exe"})
      fs::copy_file(standins / tool, temp_.path() / "tools" / tool);
    // Where an installer puts Edge is its own business: the registry says where it is.
    edge_ = temp_.path() / "Microsoft Edge" / "Application" / "msedge.exe";
    fs::create_directories(edge_.parent_path());
    fs::copy_file(standins / "msedge.exe", edge_);
    ASSERT_FALSE(runInWine({"reg", "add", kEdgeAppPath, "/ve", "/d", windowsPath(edge_), "/f"}).empty());
    fs::create_directories(state());
    std::ofstream(state() / "wmic.out", std::ios::binary)
        << "\r\r\nNode,Default,Name\r\r\nDESK,TRUE,Office Printer\r\r\n";
    fs::create_directories(dataDir());
    endpointPort_ = testing::freePort();
    std::ofstream(dataDir() / "settings.json") << R"({"serverPort":")" << endpointPort_ << "\"}";
  }

  void TearDown() override {
    if (program_ && program_->started() && !program_->waitForExit(0s)) {
      probe({"command", kQuitItem});
      if (!program_->waitForExit(30s)) program_->signal(SIGKILL);
    }
    runInWine({"reg", "delete", kEdgeAppPath, "/f"});
  }

  fs::path state() const { return temp_.path() / "state"; }
  fs::path dataDir() const { return temp_.path() / "data"; }
  std::string exe() const { return (programDir_ / "brenn-tavenly.exe").string(); }

  std::map<std::string, std::string> environment() const {
    return {{"WINEDEBUG", "-all"},
            {"WINEDLLOVERRIDES", "mscoree,mshtml="},
            {"WINEPATH", windowsPath(temp_.path() / "tools")},
            {"TAVENLY_STANDIN_DIR", windowsPath(state())},
            {"TAVENLY_DATA_DIR", windowsPath(dataDir())}};
  }

  // Starts the program as a double click does: no arguments.
  void startProgram() {
    program_ = std::make_unique<ProgramRunner>(wine(), std::vector<std::string>{exe()}, environment(),
                                               temp_.path() / "output.txt");
    ASSERT_TRUE(program_->started());
  }

  // Runs the probe with `args`; returns its output (empty when it failed).
  std::string probe(const std::vector<std::string>& args) const {
    std::vector<std::string> command{windowsPath(temp_.path() / "tools" / "desktop_probe.exe")};
    command.insert(command.end(), args.begin(), args.end());
    Result<ProcessOutput> run = runProcess(wine(), command);
    if (!run || run->exitCode != 0) return {};
    return run->standardOutput;
  }

  std::string windowState(const std::string& pid) const {
    std::string out = probe({"state", pid});
    while (!out.empty() && std::isspace(static_cast<unsigned char>(out.back()))) out.pop_back();
    return out;
  }

  bool alive(const std::string& pid) const { return probe({"alive", pid}).find("alive") != std::string::npos; }

  std::vector<EdgeStart> edgeStarts(const std::string& mode = "") const {
    std::vector<EdgeStart> found;
    std::istringstream lines(readFile(state() / "msedge.jsonl").value_or(""));
    for (std::string line; std::getline(lines, line);) {
      const json::object call = json::parse(line).as_object();
      EdgeStart start;
      start.pid = std::to_string(call.at("pid").as_int64());
      for (const json::value& arg : call.at("args").as_array()) start.args.emplace_back(arg.as_string());
      start.tokenVariable = call.at("tokenVariable").as_bool();
      std::smatch match;
      const std::string app = start.args.empty() ? "" : start.args.back();
      if (std::regex_search(app, match, std::regex("[?&]mode=([a-z]+)"))) start.mode = match[1].str();
      if (mode.empty() || start.mode == mode) found.push_back(std::move(start));
    }
    return found;
  }

  // Waits until Edge has been started `count` times for `mode`; returns the last start.
  EdgeStart waitForEdge(const std::string& mode, size_t count) {
    EXPECT_TRUE(waitUntil([&] { return edgeStarts(mode).size() >= count; }, 90s, 250ms))
        << "Edge started for " << mode << ": " << edgeStarts(mode).size() << "\n"
        << readFile(dataDir() / "logs").value_or("") << program_->output();
    std::vector<EdgeStart> starts = edgeStarts(mode);
    EXPECT_EQ(starts.size(), count) << mode;
    return starts.empty() ? EdgeStart{} : starts.back();
  }

  // Waits until the window of `pid` is shown (not minimised) and returns whether it is.
  bool waitShown(const std::string& pid) {
    return waitUntil([&] { return windowState(pid) == "normal"; }, 60s, 300ms);
  }

  bool endpointServes() {
    auto client = testing::WsTestClient::connect(endpointPort_, "/ws");
    if (!client) return false;
    Result<json::value> greeting = (*client)->readJson(30s);
    const json::object* fields = greeting ? greeting->if_object() : nullptr;
    const json::value* type = fields != nullptr ? fields->if_contains("type") : nullptr;
    EXPECT_TRUE(type != nullptr && *type == "printer_list")
        << (greeting ? json::serialize(*greeting) : greeting.error());
    return type != nullptr && *type == "printer_list";
  }

  testing::TempDir temp_;
  fs::path programDir_;
  fs::path edge_;
  uint16_t endpointPort_ = 0;
  std::unique_ptr<ProgramRunner> program_;
};

TEST_F(WindowsDesktop, TrayWindowsOneProcessPerModeAndQuit) {
  startProgram();

  // The main window: Edge in a profile of its own for this user and mode, the front end from
  // the control service with its mode and token, and the token nowhere else.
  const EdgeStart main = waitForEdge("main", 1);
  ASSERT_EQ(main.args.size(), 5u);
  const std::string profiles = windowsPath(dataDir() / "browser");
  EXPECT_EQ(main.args[0].rfind("--user-data-dir=" + profiles + "\\S-1-5-", 0), 0u) << main.args[0];
  EXPECT_THAT(main.args[0], MatchesRegex(".*\\\\S-1-5-[-0-9]+\\\\main"));
  EXPECT_EQ(main.args[1], "--no-first-run");
  EXPECT_EQ(main.args[2], "--no-default-browser-check");
  EXPECT_EQ(main.args[3], "--window-size=380,660");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(
      main.args[4], match,
      std::regex("--app=http://127\\.0\\.0\\.1:(\\d+)/ui/\\?mode=main&window=app&token=([0-9a-f]{32})")))
      << main.args[4];
  EXPECT_FALSE(main.tokenVariable);
  const auto controlPort = static_cast<uint16_t>(std::stoi(match[1].str()));
  const std::string token = match[2].str();
  const std::string appAddress =
      main.args[4].substr(std::string("--app=http://127.0.0.1:").size() + match[1].str().size());

  // What Edge loads is the front end; the endpoint serves before any page asked it to.
  Result<testing::HttpReply> page = testing::httpCall(controlPort, "GET", appAddress, {}, "", 30s);
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->status, 200);
  EXPECT_THAT(page->body, HasSubstr("<div id=\"app\""));
  EXPECT_TRUE(endpointServes());
  EXPECT_THAT(probe({"tray"}), HasSubstr("tray window and icon"));

  // A left click on the icon brings the running main window back; no second Edge.
  ASSERT_TRUE(waitShown(main.pid));
  probe({"minimize", main.pid});
  ASSERT_EQ(windowState(main.pid), "minimized");
  probe({"click", "left"});
  EXPECT_TRUE(waitShown(main.pid));

  // Settings from the tray: a window process of its mode opens Edge with the same service; a
  // second request brings that window forward instead of starting another.
  probe({"command", kSettingsItem});
  const EdgeStart settings = waitForEdge("settings", 1);
  EXPECT_THAT(settings.args, ::testing::Contains("--window-size=380,660"));
  EXPECT_THAT(settings.args.back(),
              HasSubstr(":" + std::to_string(controlPort) + "/ui/?mode=settings&window=app&token=" + token));
  EXPECT_FALSE(settings.tokenVariable);
  ASSERT_TRUE(waitShown(settings.pid));
  probe({"minimize", settings.pid});
  probe({"command", kSettingsItem});
  EXPECT_TRUE(waitShown(settings.pid));
  EXPECT_EQ(edgeStarts("settings").size(), 1u);

  // Help gets its own size and the service's port too.
  probe({"command", kHelpItem});
  const EdgeStart help = waitForEdge("help", 1);
  EXPECT_THAT(help.args, ::testing::Contains("--window-size=800,600"));
  EXPECT_THAT(help.args.back(), HasSubstr(":" + std::to_string(controlPort) + "/ui/?mode=help&window=app&token="));

  // Closing the settings window ends its process: the next request opens a new one.
  probe({"close", settings.pid});
  ASSERT_TRUE(waitUntil([&] { return !alive(settings.pid); }, 30s, 300ms));
  probe({"command", kSettingsItem});
  const EdgeStart settingsAgain = waitForEdge("settings", 2);
  EXPECT_NE(settingsAgain.pid, settings.pid);

  // A second start of the program shows the first one's window and ends with 0.
  probe({"minimize", main.pid});
  ProgramRunner second(wine(), {exe()}, environment(), temp_.path() / "second.txt");
  ASSERT_EQ(second.waitForExit(60s), std::optional<int>(0)) << second.output();
  EXPECT_THAT(second.output(), HasSubstr("already running; it has been shown"));
  EXPECT_TRUE(waitShown(main.pid));
  EXPECT_EQ(edgeStarts("main").size(), 1u);

  // Closing the main window leaves the program in the tray, serving; a right click opens the
  // menu and shows no window; Show opens the main window again.
  probe({"close", main.pid});
  ASSERT_TRUE(waitUntil([&] { return !alive(main.pid); }, 30s, 300ms));
  EXPECT_FALSE(program_->waitForExit(0s));
  EXPECT_TRUE(endpointServes());
  probe({"click", "right"});
  EXPECT_TRUE(waitUntil([&] { return probe({"menu"}).find("open") != std::string::npos; }, 30s, 300ms));
  probe({"cancel-menu"});
  probe({"command", kShowItem});
  const EdgeStart mainAgain = waitForEdge("main", 2);

  // Quit ends the program and every window it opened.
  probe({"command", kQuitItem});
  EXPECT_EQ(program_->waitForExit(60s), std::optional<int>(0)) << program_->output();
  for (const std::string& pid : {mainAgain.pid, settingsAgain.pid, help.pid}) {
    EXPECT_TRUE(waitUntil([&] { return !alive(pid); }, 30s, 300ms)) << "Edge " << pid << " outlived the program";
  }
  EXPECT_FALSE(endpointServes());
}

}  // namespace
}  // namespace tavenly
