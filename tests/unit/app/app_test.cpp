/*
 * Tests the application controller as a whole, with its surroundings replaced by recorders. The
 * fixture's makeApp builds an App whose data folder, environment, token, window starter and
 * process exit are all under the test's control, and RecordingShell collects what the App asks of
 * the desktop. Apps made within one test share the data folder, so a second App in "settings" mode
 * plays the settings window that writes the file the main one reloads. Some tests go further and
 * talk to the running App over real HTTP and WebSocket connections.
 */
#include "app/app.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <condition_variable>
#include <cstdio>
#include <thread>

#include <dirent.h>
#include <unistd.h>

#include <fstream>

#include "app/usage_guide.h"
#include "support/clock.h"
#include "support/fake_cloud_server.h"
#include "support/fake_printer.h"
#include "support/http_call.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "support/ws_client.h"

namespace tavenly {
namespace {

using ::testing::Contains;
using testing::FakeCloudServer;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::TempDir;
using namespace std::chrono_literals;

// Returns how many children of this process have ended but were never waited for.
int zombieChildren() {
  // Walks /proc and counts entries in state Z whose parent is this process. Returns -1 when /proc
  // cannot be opened, so a test waiting for 0 fails instead of passing unseen.
  int zombies = 0;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return -1;
  while (dirent* entry = readdir(proc)) {
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string line;
    // Many entries are not processes, and a process may vanish between readdir and the open; both
    // end up here and are skipped.
    if (!std::getline(stat, line)) continue;
    // "pid (name) state ppid ...": the name may hold blanks, so read after its closing bracket.
    const size_t close = line.rfind(')');
    // Also drops the entry ".", whose path leads to /proc/stat, a file with no bracket in its
    // first line.
    if (close == std::string::npos) continue;
    char state = 0;
    long ppid = 0;
    // For "812 (my prog) Z 790 ..." this reads " Z 790", giving state Z and parent 790; the line
    // counts if 790 is this process.
    if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &ppid) == 2 && ppid == getpid() && state == 'Z') {
      ++zombies;
    }
  }
  closedir(proc);
  return zombies;
}

// Records what the controller asks of the desktop.
class RecordingShell final : public Shell {
 public:
  // Stores name and payload as one line, such as "reload_settings null", so tests can match an
  // event with a plain text comparison. The lock lets the App report from another thread while a
  // test reads.
  void emitEvent(const std::string& name, const boost::json::value& payload) override {
    std::lock_guard lock(mu_);
    events_.push_back(name + " " + boost::json::serialize(payload));
  }
  void quit() override { quits_++; }
  void showWindow() override { shows_++; }
  void setApplicationMenu(const AppMenu& menu) override {
    std::lock_guard lock(mu_);
    menus_.push_back(menu);
  }

  // Returns a copy made under the lock, so a test can go through it while further events arrive.
  std::vector<std::string> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<AppMenu> menus() const {
    std::lock_guard lock(mu_);
    return menus_;
  }
  // Atomic rather than under mu_, so tests can read the counters directly.
  std::atomic<int> quits_{0};
  std::atomic<int> shows_{0};

 private:
  mutable std::mutex mu_;
  std::vector<std::string> events_;
  std::vector<AppMenu> menus_;
};

// Stands in for a started window process. It reports a clean end to whoever waits and starts
// nothing; its one visible effect is to count the calls to terminate.
class FakeWindow final : public ChildProcess {
 public:
  // The counter belongs to the fixture and is held by reference, so it must outlive the App that
  // owns this window.
  explicit FakeWindow(std::atomic<int>& kills) : kills_(kills) {}
  Result<int> wait() override { return 0; }
  Result<std::optional<int>> waitFor(std::chrono::milliseconds) override { return std::optional<int>(0); }
  void leaveRunning() override {}
  void terminate() override { kills_++; }

 private:
  std::atomic<int>& kills_;
};

// One recorded start of a window: what would have been run, with which arguments and extra
// environment variables.
struct StartedWindow {
  std::string program;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
};

// Supplies the Apps under test and keeps what they did to the outside. The callbacks handed to an
// App capture the fixture, so an App must not outlive the test that made it.
class AppTest : public ::testing::Test {
 protected:
  std::unique_ptr<App> makeApp(const std::string& mode, int64_t port = 0, bool realWindows = false) {
    AppOptions options;
    // Every App of a test gets this same folder, which lets one App read the settings another has
    // saved.
    options.bridge.dataDir = [this]() -> Result<std::filesystem::path> { return temp_.path() / "Tavenly"; };
    options.bridge.printer = printer_;
    options.settings.dataDir = options.bridge.dataDir;
    // Does nothing, so saving settings in a test leaves the machine's own automatic start alone.
    options.settings.autoStart = [](bool) {};
    // Reads executableMissing_ when called, not when the App is made, so a test can set the flag
    // before or after makeApp.
    options.executablePath = [this, realWindows]() -> Result<std::filesystem::path> {
      if (executableMissing_) return fail("no such file");
      // A real program that ends at once, as a second window of an open mode does.
      if (realWindows) return std::filesystem::path("/bin/true");
      return std::filesystem::path("/opt/tavenly/brenn-tavenly");
    };
    // With realWindows the option keeps its default, and the test covers the App's own way of
    // starting and reaping processes.
    if (!realWindows)
      options.startWindow = [this](const std::string& program, const std::vector<std::string>& args,
                                   const ProcessOptions& processOptions) -> Result<std::unique_ptr<ChildProcess>> {
        started_.push_back({program, args, processOptions.extraEnvironment});
        return std::unique_ptr<ChildProcess>(std::make_unique<FakeWindow>(kills_));
      };
    // The inherited token and the one from newToken differ, so a test can tell which of the two an
    // App took.
    options.env = testing::fakeEnv({{"TAVENLY_CONTROL_TOKEN", "inherited-token"}});
    options.exitProcess = [this] { exited_ = true; };
    options.newToken = [] { return std::string("fresh-token-0123456789abcdef"); };
    return App::NewApp(mode, port, std::move(options));
  }

  // Reads the log file again on each call, so it can be polled. It returns an empty text while
  // there is no file yet.
  std::string logText() const {
    return testing::readFile(temp_.path() / "Tavenly" / "logs" / testing::todaysLogFileName()).value_or("");
  }

  TempDir temp_;
  std::shared_ptr<testing::FakePrinter> printer_ = std::make_shared<testing::FakePrinter>();
  std::vector<StartedWindow> started_;
  std::atomic<int> kills_{0};
  bool executableMissing_ = false;
  bool exited_ = false;
};

TEST(UsageGuide, ChineseOnlyForExactlyZhCn) {
  const EmbeddedFileLookup files = [](std::string_view path) -> std::optional<std::string_view> {
    if (path == "docs/usage_guide_zh.md") return std::string_view("zh guide");
    if (path == "docs/usage_guide_en.md") return std::string_view("en guide");
    return std::nullopt;
  };
  // Only the exact tag selects the Chinese guide: the bare "zh" and the empty language both get
  // the English one.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"zh-CN", "zh guide"}, {"zh", "en guide"}, {"en", "en guide"}, {"en-US", "en guide"}, {"", "en guide"}};
  for (const auto& [language, expected] : cases) EXPECT_EQ(usageGuideFor(language, files), expected) << language;

  const EmbeddedFileLookup none = [](std::string_view) -> std::optional<std::string_view> { return std::nullopt; };
  const std::string missing = usageGuideFor("en", none);
  // rfind from position 0 can match only at the start, so this checks the prefix and leaves the
  // reason after it open.
  EXPECT_EQ(missing.rfind("# Error\n\nFailed to load usage guide: ", 0), 0u) << missing;
}

TEST(UsageGuide, BothGuidesAreEmbedded) {
  EXPECT_THAT(usageGuideFor("en"), HasSubstr("ws://localhost:1122/ws"));
  EXPECT_THAT(usageGuideFor("zh-CN"), HasSubstr("使用指南"));
}

TEST_F(AppTest, SecondaryWindowInstallsCallbacksAndStartsNothing) {
  auto app = makeApp("settings", 4321);
  RecordingShell shell;
  app->startup(shell);
  // Any mode but the main one uses the port and token it was given; it neither picks its own nor
  // starts a log server.
  EXPECT_EQ(app->GetLogPort(), 4321);
  EXPECT_EQ(app->GetControlToken(), "inherited-token");
  EXPECT_FALSE(app->GetRemoteForwarderStatus().connected);
  app->processBridge().Log("hello from settings");
  EXPECT_THAT(shell.events(), Contains("log \"hello from settings\""));
  EXPECT_THAT(logText(), Not(HasSubstr("Log server started")));
  // Cleanup of a window process touches nothing.
  app->Cleanup();
  EXPECT_EQ(kills_, 0);
}

TEST_F(AppTest, MainProcessStartsTheControlServiceAndStopsItAtCleanup) {
  auto app = makeApp("main");
  RecordingShell shell;
  app->startup(shell);
  // The App was made with port 0, so a positive number here is the port the service really got.
  ASSERT_GT(app->GetLogPort(), 0);
  EXPECT_EQ(app->GetControlToken(), "fresh-token-0123456789abcdef");
  EXPECT_THAT(logText(), HasSubstr("Log server started on port " + std::to_string(app->GetLogPort())));
  app->Cleanup();
  EXPECT_FALSE(app->processBridge().controlServiceRunning());
}

TEST_F(AppTest, ControlRoutesRunTheControllersOwnOperations) {
  auto app = makeApp("main");
  RecordingShell shell;
  app->startup(shell);
  const auto port = static_cast<uint16_t>(app->GetLogPort());
  ASSERT_GT(port, 0);
  EXPECT_THAT(logText(), Not(HasSubstr("bound twice"))) << "every operation has a name of its own";
  const auto call = [&](const std::string& method, const std::string& path) {
    auto reply = testing::httpCall(port, method, path + "?token=fresh-token-0123456789abcdef");
    EXPECT_TRUE(reply) << path;
    return reply ? *reply : testing::HttpReply{};
  };

  EXPECT_EQ(call("POST", "/api/reload").body, "Reload initiated");
  // The HTTP answer says only that the reload was initiated, so the test waits for the log line
  // that marks its end.
  ASSERT_TRUE(testing::waitUntil([&] { return logText().find("Settings reloaded") != std::string::npos; }));
  EXPECT_THAT(shell.events(), Contains("reload_settings null"));

  // The status is the controller's: the forwarder's record with the saved automatic connection.
  AppSettings settings = app->GetSettings();
  settings.RemoteAutoConnect = true;
  ASSERT_TRUE(app->SaveSettings(settings));
  const auto status = boost::json::parse(call("GET", "/api/forwarder/status").body);
  EXPECT_EQ(status.at("autoReconnect"), boost::json::value(true));
  EXPECT_EQ(status.at("connected"), boost::json::value(false));
  EXPECT_EQ(call("POST", "/api/forwarder/disconnect").status, 200);
  // The generic call route answers with the result as JSON plus a line feed, hence the quotes
  // around the mode.
  EXPECT_EQ(call("POST", "/api/call/GetAppMode").body, "\"main\"\n");
  app->Cleanup();
}

TEST_F(AppTest, SaveSettingsWritesAndEmitsNothingElse) {
  auto app = makeApp("main");
  RecordingShell shell;
  app->startup(shell);
  const BindingHandler* get = app->bindings().find("GetSettings");
  const BindingHandler* save = app->bindings().find("SaveSettings");
  ASSERT_NE(get, nullptr);
  ASSERT_NE(save, nullptr);
  // Goes through the bindings, as the pages do: fetch the whole settings object, change one field
  // and send the whole object back.
  auto settings = (*get)({});
  ASSERT_TRUE(settings);
  settings->as_object()["serverPort"] = "2233";
  ASSERT_TRUE((*save)(boost::json::array{*settings}));
  EXPECT_EQ(app->GetSettings().ServerPort, "2233");
  // Log events are allowed, but each event must start with "log "; a reload event or a menu would
  // mean that saving does more than write.
  for (const auto& event : shell.events()) EXPECT_EQ(event.rfind("log ", 0), 0u) << event;
  EXPECT_TRUE(shell.menus().empty());
  app->Cleanup();
}

TEST_F(AppTest, ReloadReadsTheFileRebuildsTheMenuAndSaysSo) {
  auto app = makeApp("main");
  RecordingShell shell;
  app->startup(shell);
  AppSettings changed = app->GetSettings();
  changed.Language = "zh-CN";
  // Another process (the settings window) writes the file; this one only learns of it by a reload.
  auto other = makeApp("settings");
  ASSERT_TRUE(other->SaveSettings(changed));
  app->Reload();
  EXPECT_EQ(app->GetSettings().Language, "zh-CN");
  // Exactly one menu means that the reload built it and that startup had set none through the
  // shell.
  ASSERT_EQ(shell.menus().size(), 1u);
  EXPECT_EQ(shell.menus()[0][0].label, "菜单");
  EXPECT_THAT(shell.events(), Contains("reload_settings null"));
  EXPECT_THAT(logText(), HasSubstr("Settings reloaded"));
  app->Cleanup();
}

TEST_F(AppTest, WindowsStartWithModeAndPortAndGetTheTokenThroughTheEnvironment) {
  auto app = makeApp("main", 0);
  RecordingShell shell;
  app->startup(shell);
  const std::string port = std::to_string(app->GetLogPort());
  app->ShowSettings();
  app->ShowLogs();
  app->ShowHelp();
  // The fake starter records each start during the call, so nothing has to be waited for.
  ASSERT_EQ(started_.size(), 3u);
  const std::vector<std::string> modes = {"settings", "logs", "help"};
  for (size_t i = 0; i < started_.size(); ++i) {
    EXPECT_EQ(started_[i].program, "/opt/tavenly/brenn-tavenly");
    // The arguments are just mode and port. The comparison is exact, so a token on the command
    // line, where other processes could read it, would fail the test.
    EXPECT_EQ(started_[i].args, (std::vector<std::string>{modes[i], port}));
    EXPECT_THAT(started_[i].env, Contains(std::make_pair(std::string("TAVENLY_CONTROL_TOKEN"),
                                                         std::string("fresh-token-0123456789abcdef"))));
  }
  app->ShowSettings();  // a second settings window: the first is no longer the recorded one
  app->Quit();
  // Quit only asks the shell to end; the windows are terminated later, by the cleanup in
  // beforeClose.
  EXPECT_EQ(shell.quits_, 1);
  EXPECT_TRUE(app->beforeClose());  // the close hook sees the quit and cleans up
  EXPECT_EQ(kills_, 4) << "the three recorded windows and the one replaced in its record";
}

TEST_F(AppTest, WindowProcessesThatEndAreReapedAtOnce) {
  // The third argument makes the App start /bin/true for real, which exits at once and leaves a
  // child to be reaped.
  auto app = makeApp("main", 0, true);
  RecordingShell shell;
  app->startup(shell);
  app->ShowSettings();
  app->ShowLogs();
  // Opens the settings window a second time, so the process that is replaced in its record is
  // covered as well.
  app->ShowSettings();
  // Each ended by itself; none may linger as a zombie until the program exits.
  EXPECT_TRUE(testing::waitUntil([] { return zombieChildren() == 0; })) << zombieChildren() << " zombies";
  app->Cleanup();
}

TEST_F(AppTest, ReloadStartsRestartsStopsOrLeavesTheForwarderAsTheFileSays) {
  FakeCloudServer cloud;
  auto app = makeApp("main");
  RecordingShell shell;
  app->startup(shell);
  auto window = makeApp("settings");  // the settings window writes the file, then asks for a reload
  AppSettings settings = window->GetSettings();
  settings.RemoteServer = cloud.baseURL();
  settings.RemoteClientID = "CLIENT-1";
  settings.RemoteSecretKey = "s3cret";
  settings.RemoteClientName = "Front Desk";
  settings.RemoteAutoConnect = true;
  // The ASSERT inside returns from this lambda only, so after a failed save the test goes on to
  // its next check.
  const auto saveAndReload = [&] {
    ASSERT_TRUE(window->SaveSettings(settings));
    app->Reload();
  };

  saveAndReload();
  ASSERT_TRUE(cloud.waitForLogins(1)) << "automatic connection on: started";
  // The server can count the login before the App has noted its success, so the status needs a
  // wait of its own.
  ASSERT_TRUE(testing::waitUntil([&] { return app->GetRemoteForwarderStatus().connected; }));

  saveAndReload();
  // Nothing signals that a restart did not happen, so the test gives an unwanted one time to show
  // up as a second login.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(cloud.logins().size(), 1u) << "the same configuration: left alone";
  EXPECT_TRUE(app->GetRemoteForwarderStatus().connected);

  settings.RemoteClientName = "Back Office";
  saveAndReload();
  ASSERT_TRUE(cloud.waitForLogins(2)) << "a changed configuration: restarted";

  settings.RemoteAutoConnect = false;
  saveAndReload();
  // Checked without waiting: Reload must have stopped the forwarder by the time it returns.
  EXPECT_FALSE(app->GetRemoteForwarderStatus().connected) << "automatic connection off: stopped";
  std::this_thread::sleep_for(300ms);
  // Still the two logins from before: switching the setting off must not lead to another
  // connection.
  EXPECT_EQ(cloud.logins().size(), 2u);

  // An explicit connect still starts it (force), and a reload with the setting off stops it again.
  app->ConnectRemoteForwarder();
  ASSERT_TRUE(cloud.waitForLogins(3));
  app->Reload();
  EXPECT_FALSE(app->GetRemoteForwarderStatus().connected);
  app->Cleanup();
}

TEST_F(AppTest, AMissingExecutableIsLoggedAndOpensNothing) {
  executableMissing_ = true;
  auto app = makeApp("main");
  // Works without startup, since finding the executable fails before any window is started.
  app->ShowHelp();
  EXPECT_TRUE(started_.empty());
  EXPECT_THAT(logText(), HasSubstr("Failed to get executable: no such file"));
}

TEST_F(AppTest, CloseHidesUnlessQuittingAndQuitBeforeStartupEndsTheProcess) {
  auto app = makeApp("main");
  // False keeps the program running, because closing the window is not yet a wish to quit.
  EXPECT_FALSE(app->beforeClose());
  // No shell was handed over through startup, so there is none to ask; the App calls exitProcess,
  // which here only sets the flag.
  app->Quit();
  EXPECT_TRUE(exited_);
}

TEST_F(AppTest, BindingsRejectWrongArgumentsAndUnknownNames) {
  auto app = makeApp("main");
  EXPECT_EQ(app->bindings().find("NoSuchOperation"), nullptr);
  const BindingHandler* start = app->bindings().find("StartServer");
  ASSERT_NE(start, nullptr);
  // The port is passed as a number where text is expected. The error counts arguments from 1.
  auto refused = (*start)(boost::json::array{1122, ""});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "argument 1: text expected");
  auto printers = (*app->bindings().find("GetPrinters"))({});
  ASSERT_TRUE(printers);
  // Compares the serialized text, which fixes the field names and the order of the printers as
  // well as their values.
  EXPECT_EQ(boost::json::serialize(*printers),
            R"([{"name":"Office","isDefault":false},{"name":"PDF","isDefault":true}])");
}

}  // namespace
}  // namespace tavenly

namespace tavenly {
namespace {

TEST_F(AppTest, AnsweringAQuestionAboutASiteGreetsItsPageRemembersAndComesForward) {
  RecordingShell shell;  // outlives the app, whose stop still reports the questions it closes
  auto app = makeApp("main");
  app->startup(shell);
  ASSERT_TRUE(app->StartServer("0", ""));
  // The server was started on port "0", so the real port has to be asked for.
  const uint16_t port = app->processBridge().endpointPort();
  const BindingHandler* prompts = app->bindings().find("GetSitePrompts");
  const BindingHandler* answer = app->bindings().find("AnswerSitePrompt");
  ASSERT_NE(prompts, nullptr);
  ASSERT_NE(answer, nullptr);

  // The desktop program asks about a site it does not know.
  auto page = testing::WsTestClient::connect(port, "/ws", "https://New.Example:443");
  // The upgrade succeeds although the site is unknown: the connection stays open while the
  // question waits for an answer.
  ASSERT_TRUE(page) << page.error();
  ASSERT_TRUE(testing::waitUntil(
      [&] { return (*prompts)({}).value() == boost::json::value(boost::json::array{"https://new.example"}); }));
  // The question is listed before it is announced, so a window that hears of it can always fetch it.
  const std::string opened = R"(site_prompt {"site":"https://new.example","open":true})";
  // Counts instead of searching, so announcing the same question twice would fail.
  EXPECT_TRUE(testing::waitUntil([&] { return std::ranges::count(shell.events(), opened) == 1; }))
      << ::testing::PrintToString(shell.events());
  EXPECT_TRUE(testing::waitUntil([&] { return shell.shows_.load() == 1; }));

  ASSERT_TRUE((*answer)(boost::json::array{"https://new.example", "allow"}));
  // The first message the page gets is the printer list, which follows once its site is allowed.
  auto greeting = (*page)->read();
  ASSERT_TRUE(greeting) << greeting.error();
  EXPECT_THAT(*greeting, HasSubstr("printer_list"));
  const std::string closed = R"(site_prompt {"site":"https://new.example","open":false,"outcome":"allow"})";
  EXPECT_TRUE(testing::waitUntil([&] { return std::ranges::count(shell.events(), closed) == 1; }))
      << ::testing::PrintToString(shell.events());
  // The answer must be in the settings held in memory and, checked next, in the file too, so that
  // it outlasts the process.
  EXPECT_EQ(app->GetSettings().AllowedSites, std::vector<std::string>{"https://new.example"});
  EXPECT_THAT(testing::readFile(temp_.path() / "Tavenly" / "settings.json").value_or(""),
              HasSubstr("https://new.example"));

  // One further answer to try: the site, the answer given and the expected error text.
  struct Case {
    const char* site;
    const char* answer;
    const char* error;  // nullptr: succeeds
  };
  // The order matters: the final entry denies the site allowed above, and the checks after the
  // loop rely on that.
  const Case cases[] = {
      {"https://new.example", "maybe", "unknown answer: maybe"},
      {"null", "allow", "not a site origin: null"},
      {"https://none.example", "once", "no question about https://none.example is open"},
      // A remembered answer stands without an open question (its time may have run out).
      {"https://New.Example", "deny", nullptr},
  };
  for (const auto& c : cases) {
    auto result = (*answer)(boost::json::array{c.site, c.answer});
    if (c.error == nullptr) {
      EXPECT_TRUE(result) << c.site << ": " << result.error();
    } else {
      ASSERT_FALSE(result) << c.site;
      EXPECT_EQ(result.error(), c.error);
    }
  }
  // Deny took the site off the allowed list: the next page is refused before the upgrade.
  EXPECT_TRUE(app->GetSettings().AllowedSites.empty());
  // Stored in the same normalized form although the answer spelled it "New.Example".
  EXPECT_EQ(app->GetSettings().BlockedSites, std::vector<std::string>{"https://new.example"});
  auto refused = testing::WsTestClient::connect(port, "/ws", "https://new.example");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "http 403");

  // The settings window removes it; after the reload the site is asked about again.
  AppSettings edited = app->GetSettings();
  edited.BlockedSites.clear();
  // The temporary App writes the shared file and is gone at the end of the statement; the main App
  // knows nothing of the change until Reload.
  ASSERT_TRUE(makeApp("settings")->SaveSettings(edited));
  app->Reload();
  auto asked = testing::WsTestClient::connect(port, "/ws", "https://new.example");
  ASSERT_TRUE(asked) << asked.error();
  // The earlier question was closed by its answer, so a list of exactly one is the new question.
  EXPECT_TRUE(testing::waitUntil([&] { return (*prompts)({}).value().as_array().size() == 1; }));
  app->Cleanup();
}

TEST_F(AppTest, AHeadlessStationAdmitsEverySiteUnlessItsSettingsSayOtherwise) {
  RecordingShell shell;
  auto app = makeApp("main");
  app->startup(shell);
  // Sets the mode that applies while the settings name no policy of their own.
  app->setDefaultSiteMode(SiteMode::any);
  ASSERT_TRUE(app->StartServer("0", ""));
  const uint16_t port = app->processBridge().endpointPort();
  auto page = testing::WsTestClient::connect(port, "/ws", "https://any.example");
  ASSERT_TRUE(page) << page.error();
  // The page gets its first message without anyone answering a question.
  EXPECT_TRUE((*page)->read());

  AppSettings listed = app->GetSettings();
  // An explicit policy in the settings wins over the default set above. This site is on no list,
  // so under "list" its next connection is refused with 403.
  listed.SitePolicy = "list";
  ASSERT_TRUE(app->SaveSettings(listed));
  app->Reload();
  auto refused = testing::WsTestClient::connect(port, "/ws", "https://any.example");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "http 403");
  app->Cleanup();
}

}  // namespace
}  // namespace tavenly
