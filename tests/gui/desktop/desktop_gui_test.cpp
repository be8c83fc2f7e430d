// The real program in a desktop window under Xvfb, driven by WebKitWebDriver, on the private CUPS
// scheduler of scripts/cups-rig.sh. Screenshots of each window go to gui-screenshots/ in the
// test's working folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/json/serialize.hpp>
#include <chrono>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "accessibility_tree.h"
#include "foreign_site.h"
#include "link_drag_source.h"
#include "status_notifier_host.h"
#include "support/clock.h"
#include "support/http_call.h"
#include "support/program_runner.h"
#include "support/temp_dir.h"
#include "support/ws_client.h"
#include "webdriver_session.h"
#include "x_window_close.h"

namespace tavenly {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using testing::closeAsWindowManager;
using testing::ForeignSite;
using testing::LinkDragSource;
using testing::ProgramRunner;
using testing::requiredEnv;
using testing::StatusNotifierHost;
using testing::TempDir;
using testing::WebDriverSession;
using testing::WsTestClient;
using namespace std::chrono_literals;

uint16_t freePort() {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor probe(ioc, {boost::asio::ip::tcp::v4(), 0});
  return probe.local_endpoint().port();
}

// Runs a shell command and returns its standard output.
std::string commandOutput(const std::string& command) {
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    ::pclose(pipe);
  }
  return output;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) result.push_back(line);
  }
  return result;
}

// The X windows titled exactly `title`; only mapped ones when `visibleOnly`.
std::vector<std::string> windowsTitled(const std::string& title, bool visibleOnly) {
  return lines(commandOutput(std::string("xdotool search ") + (visibleOnly ? "--onlyvisible " : "") + "--name '^" +
                             title + "$' 2>/dev/null"));
}

// The pids of processes running `program` whose arguments are exactly `args` (any arguments
// when `anyArgs`).
std::vector<int> processesOf(const std::string& program, const std::vector<std::string>& args, bool anyArgs = false) {
  std::vector<int> pids;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    std::vector<std::string> argv;
    for (std::string arg; std::getline(in, arg, '\0');) argv.push_back(arg);
    if (argv.empty() || argv[0] != program) continue;
    if (!anyArgs && std::vector<std::string>(argv.begin() + 1, argv.end()) != args) continue;
    // A zombie has no command line, so whatever is listed here still runs.
    pids.push_back(std::stoi(name));
  }
  return pids;
}

template <class Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (predicate()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return predicate();
}

// Types `keys` into window `id` as a user would: the window gets the keyboard focus first (there
// is no window manager to give it when another window opened later took it).
void pressKeys(const std::string& id, const std::string& keys) {
  (void)commandOutput("xdotool windowfocus --sync " + id + " key " + keys);
}

fs::path screenshotDir() {
  fs::path dir = fs::current_path() / "gui-screenshots";
  fs::create_directories(dir);
  return dir;
}

// Saves the X window `id` (or the whole screen for "root") as a PNG; returns whether it worked.
bool captureWindow(const std::string& id, const std::string& name) {
  const fs::path file = screenshotDir() / (name + ".png");
  std::error_code ec;
  fs::remove(file, ec);
  // Without a window manager the windows overlap; the one shown must be on top.
  if (id != "root") (void)commandOutput("xdotool windowraise " + id + " sleep 0.5");
  (void)commandOutput("import -window " + id + " '" + file.string() + "' 2>/dev/null");
  return fs::exists(file) && fs::file_size(file) > 0;
}

// The queue names of the rig, as the program should list them.
std::vector<std::string> rigPrinters() {
  std::vector<std::string> names = lines(commandOutput("lpstat -e 2>/dev/null"));
  return names;
}

std::string jsText(const std::string& text) { return json::serialize(json::value(text)); }

// A call of a bound operation from the page, as the front end makes it.
std::string bindingCall(const std::string& name) {
  return "return window.webkit.messageHandlers.tavenly.postMessage({name: " + jsText(name) + ", args: []});";
}

// A property's text, or the error in parentheses (which no expected value matches).
std::string textOf(const Result<std::string>& text) { return text ? *text : "(" + text.error() + ")"; }

// The tray menu as a panel shows it: one label an entry, "-" for a separator.
std::vector<std::string> trayLabels(StatusNotifierHost& panel, const StatusNotifierHost::Item& item) {
  Result<std::vector<StatusNotifierHost::MenuEntry>> entries = panel.menu(item);
  EXPECT_TRUE(entries) << entries.error();
  std::vector<std::string> labels;
  if (!entries) return labels;
  for (const auto& entry : *entries) labels.push_back(entry.type == "separator" ? "-" : entry.label);
  return labels;
}

// Clicks the tray menu entry labelled `label`; returns whether there was one and the click went out.
bool clickTray(StatusNotifierHost& panel, const StatusNotifierHost::Item& item, const std::string& label) {
  Result<std::vector<StatusNotifierHost::MenuEntry>> entries = panel.menu(item);
  if (!entries) return false;
  for (const auto& entry : *entries) {
    if (entry.label == label) return static_cast<bool>(panel.click(item, entry.id));
  }
  return false;
}

// The menu bar entries as a screen reader reads them, once they read `expected` (or the last
// reading when they never do; an error in parentheses).
std::vector<std::string> menuBarOnceItReads(const std::string& bus, const std::vector<std::string>& expected) {
  std::vector<std::string> last;
  (void)eventually([&] {
    Result<std::vector<std::string>> entries = testing::menuBarEntries(bus);
    last = entries ? *entries : std::vector<std::string>{"(" + entries.error() + ")"};
    return last == expected;
  });
  return last;
}

class DesktopProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = requiredEnv("TAVENLY_PROGRAM");
    ASSERT_FALSE(program_.empty()) << "run through ctest, which names the program";
    ASSERT_FALSE(requiredEnv("DISPLAY").empty()) << "run under xvfb-run";
    ASSERT_FALSE(requiredEnv("CUPS_SERVER").empty()) << "start the rig first: scripts/cups-rig.sh start DIR";
    driver_ = commandOutput("command -v WebKitWebDriver");
    while (!driver_.empty() && driver_.back() == '\n') driver_.pop_back();
    ASSERT_FALSE(driver_.empty()) << "WebKitWebDriver missing (package webkit2gtk-driver)";

    endpointPort_ = freePort();
    const fs::path dataDir = home_.path() / "Tavenly";
    fs::create_directories(dataDir);
    writeSettings("en");
    // A panel of our own on a session bus of its own, so that the tray icon has a host to show it.
    auto panel = StatusNotifierHost::start();
    ASSERT_TRUE(panel) << panel.error();
    panel_ = std::move(*panel);
    installFakeBrowser();
    environment_ = {{"ProgramData", home_.path().string()},
                    {"TAVENLY_ALLOW_AUTOMATION", "1"},
                    {"XDG_RUNTIME_DIR", home_.path().string()},
                    {"HOME", home_.path().string()},
                    {"XDG_DATA_HOME", (home_.path() / ".local/share").string()},
                    {"XDG_CONFIG_HOME", (home_.path() / ".config").string()},
                    {"DBUS_SESSION_BUS_ADDRESS", panel_->busAddress()}};
    driverPort_ = freePort();
    driverProcess_ =
        std::make_unique<ProgramRunner>(driver_, std::vector<std::string>{"--port=" + std::to_string(driverPort_)},
                                        environment_, home_.path() / "webdriver.log");
    ASSERT_TRUE(driverProcess_->started());
  }

  void TearDown() override {
    // Not a session end: the program may have quit, and the driver would wait for it. Killing the
    // driver leaves the program, which the loop below ends.
    driverProcess_.reset();
    // Whatever the test left running of this program (window processes) goes too.
    for (const int pid : processesOf(program_, {}, true)) ::kill(pid, SIGKILL);
  }

  // The user's browser as the desktop finds it (the default handler of web links): a program of
  // the test's own that notes every address it is asked to open.
  void installFakeBrowser() {
    const fs::path script = home_.path() / "fake-browser";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << browserLog().string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    fs::create_directories(home_.path() / ".local/share/applications");
    std::ofstream(home_.path() / ".local/share/applications/fake-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Fake Browser\nExec=" << script.string()
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
    fs::create_directories(home_.path() / ".config");
    std::ofstream(home_.path() / ".config/mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/http=fake-browser.desktop\n"
           "x-scheme-handler/https=fake-browser.desktop\n";
  }

  fs::path browserLog() const { return home_.path() / "browser.log"; }

  // The addresses the user's browser was asked to open so far.
  std::vector<std::string> browserOpened() const { return lines(testing::readFile(browserLog()).value_or("")); }

  void writeSettings(const std::string& language, const json::object& more = {}) {
    json::object settings{{"language", language},
                          {"serverPort", std::to_string(endpointPort_)},
                          {"serverKey", ""},
                          {"remoteAutoConnect", false}};
    for (const auto& [key, value] : more) settings[key] = value;
    std::ofstream(home_.path() / "Tavenly" / "settings.json") << json::serialize(settings);
  }

  void startSession(const json::array& args) {
    Result<WebDriverSession> session = WebDriverSession::start(driverPort_, program_, args);
    ASSERT_TRUE(session) << session.error() << "\n" << driverProcess_->output();
    session_.emplace(std::move(*session));
  }

  // Starts the program once more, as a user would, and returns what it printed; it must end by itself.
  std::string startAgain(const std::vector<std::string>& args, const std::string& name) {
    ProgramRunner again(program_, args, environment_, home_.path() / (name + ".out"));
    EXPECT_TRUE(again.started());
    const std::optional<int> status = again.waitForExit(30s);
    EXPECT_EQ(status, std::optional<int>(0)) << "a second start must end with status 0";
    return again.output();
  }

  std::string program_;
  std::string driver_;
  TempDir home_;
  uint16_t endpointPort_ = 0;
  uint16_t driverPort_ = 0;
  std::unique_ptr<StatusNotifierHost> panel_;
  std::map<std::string, std::string> environment_;
  std::unique_ptr<ProgramRunner> driverProcess_;
  std::optional<WebDriverSession> session_;
};

TEST_F(DesktopProgram, MainWindowTraySecondaryWindowsSingleInstanceAndQuit) {
  startSession(json::array{});
  WebDriverSession& page = *session_;

  // The main view started the endpoint with the saved port and lists the rig's printers.
  EXPECT_TRUE(
      page.waitUntil("const dot = document.querySelector('[data-test=server-dot]');"
                     "return !!dot && dot.className.includes('bg-green-500');"))
      << "the endpoint never showed as running";
  const std::string url = ":" + std::to_string(endpointPort_) + "/ws";
  EXPECT_TRUE(
      page.waitUntil("const u = document.querySelector('[data-test=connection-url]');"
                     "return !!u && u.textContent.includes(" +
                     jsText(url) + ");"))
      << "the connection URL " << url << " was not shown";
  const std::vector<std::string> printers = rigPrinters();
  ASSERT_FALSE(printers.empty()) << "the rig has no printers";
  for (const std::string& printer : printers) {
    EXPECT_TRUE(
        page.waitUntil("const l = document.querySelector('[data-test=printers]');"
                       "return !!l && l.textContent.includes(" +
                       jsText(printer) + ");"))
        << "printer " << printer << " not listed";
  }

  // Bound operations answer through the promise; an unknown one rejects instead of hanging.
  Result<json::value> mode = page.execute(bindingCall("GetAppMode"));
  ASSERT_TRUE(mode) << mode.error();
  EXPECT_EQ(*mode, json::value("main"));
  Result<json::value> unknown = page.execute(
      "return window.webkit.messageHandlers.tavenly.postMessage({name: 'NoSuchOperation', args: []})"
      ".then(() => 'resolved', (e) => 'rejected: ' + (e && e.message !== undefined ? e.message : e));");
  ASSERT_TRUE(unknown) << unknown.error();
  EXPECT_THAT(std::string(unknown->as_string()), ::testing::HasSubstr("rejected"));

  const std::vector<std::string> mainWindows = windowsTitled("Brenn-Tavenly", true);
  ASSERT_EQ(mainWindows.size(), 1u) << "one visible main window expected";
  const std::string mainWindow = mainWindows.front();
  EXPECT_TRUE(captureWindow(mainWindow, "main-window"));
  const std::vector<int> mainProcesses = processesOf(program_, {});
  ASSERT_EQ(mainProcesses.size(), 1u);

  // The tray icon reaches the panel: the program's own icon, its title and the menu in English.
  const Result<StatusNotifierHost::Item> tray = panel_->waitForItem(20s);
  ASSERT_TRUE(tray) << tray.error();
  EXPECT_EQ(textOf(panel_->itemText(*tray, "Title")), "Brenn-Tavenly");
  const std::string iconName = textOf(panel_->itemText(*tray, "IconName"));
  const std::string iconFolder = textOf(panel_->itemText(*tray, "IconThemePath"));
  EXPECT_TRUE(fs::exists(fs::path(iconFolder) / (iconName + ".png")))
      << "icon " << iconName << " not found in " << iconFolder;
  const std::vector<std::string> englishTray{"Show Main Window", "Help", "Settings", "-", "Quit"};
  EXPECT_EQ(trayLabels(*panel_, *tray), englishTray);
  const std::vector<std::string> englishMenu{"Menu", "Help", "Settings"};
  EXPECT_EQ(menuBarOnceItReads(panel_->busAddress(), englishMenu), englishMenu);

  // A connected client, which must stay connected while the window is hidden.
  auto client = WsTestClient::connect(endpointPort_);
  ASSERT_TRUE(client) << client.error();
  ASSERT_TRUE((*client)->read(10s)) << "no printer list greeting";
  EXPECT_TRUE(
      page.waitUntil("const b = document.querySelector('[data-test=client-badge]');"
                     "return !!b && b.textContent.trim().startsWith('1');"))
      << "the client count did not reach the page";

  // Ctrl+I opens the settings window in a process of its own, with the control port.
  const std::string port = std::to_string(page.execute(bindingCall("GetLogPort"))->as_int64());
  pressKeys(mainWindow, "ctrl+i");
  ASSERT_TRUE(eventually([&] {
    return processesOf(program_, {"settings", port}).size() == 1;
  })) << "no settings process";
  ASSERT_TRUE(eventually([&] { return windowsTitled("Settings", true).size() == 1; }, 30s)) << "no settings window";
  std::this_thread::sleep_for(3s);  // the page's first paint
  EXPECT_TRUE(captureWindow(windowsTitled("Settings", true).front(), "settings-window"));

  // A second start of the settings mode leaves one settings process.
  EXPECT_THAT(startAgain({"settings", port}, "settings-again"), ::testing::HasSubstr("already running"));
  EXPECT_EQ(processesOf(program_, {"settings", port}).size(), 1u);
  EXPECT_EQ(windowsTitled("Settings", true).size(), 1u);
  // So does Settings chosen again in the menu; the quit below must still end the open window.
  const std::vector<int> settingsProcesses = processesOf(program_, {"settings", port});
  pressKeys(mainWindow, "ctrl+i");
  std::this_thread::sleep_for(4s);
  EXPECT_EQ(processesOf(program_, {"settings", port}), settingsProcesses);

  // Ctrl+L and Ctrl+H open the logs and help windows, each in a process of its own.
  pressKeys(mainWindow, "ctrl+l");
  pressKeys(mainWindow, "ctrl+h");
  ASSERT_TRUE(eventually([&] {
    return processesOf(program_, {"logs", port}).size() == 1 && processesOf(program_, {"help", port}).size() == 1;
  })) << "no logs or help process";
  ASSERT_TRUE(eventually(
      [&] {
        return windowsTitled("System Logs", true).size() == 1 && windowsTitled("Help - Usage Guide", true).size() == 1;
      },
      30s))
      << "no logs or help window";
  std::this_thread::sleep_for(3s);
  EXPECT_TRUE(captureWindow(windowsTitled("System Logs", true).front(), "logs-window"));
  EXPECT_TRUE(captureWindow(windowsTitled("Help - Usage Guide", true).front(), "help-window"));

  // A reload after the language changed to Chinese: the page and the application menu follow,
  // the tray keeps the language of the start.
  writeSettings("zh-CN");
  Result<json::value> token = page.execute(bindingCall("GetControlToken"));
  ASSERT_TRUE(token && token->is_string());
  Result<testing::HttpReply> reload =
      testing::httpCall(static_cast<uint16_t>(std::stoi(port)), "POST", "/api/reload",
                        {{"Authorization", "Bearer " + std::string(token->as_string())}});
  ASSERT_TRUE(reload) << reload.error();
  EXPECT_EQ(reload->status, 200);
  EXPECT_TRUE(page.waitUntil("return document.body.innerText.includes('可用打印机');")) << "the page stayed in English";
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(captureWindow(mainWindow, "main-window-chinese"));
  const std::vector<std::string> chineseMenu{"菜单", "帮助", "设置"};
  EXPECT_EQ(menuBarOnceItReads(panel_->busAddress(), chineseMenu), chineseMenu);
  EXPECT_EQ(trayLabels(*panel_, *tray), englishTray) << "the tray keeps the language of the start";

  // Closing the main window hides it; the process and the client's connection stay.
  EXPECT_TRUE(closeAsWindowManager(mainWindow));
  EXPECT_TRUE(eventually([&] { return windowsTitled("Brenn-Tavenly", true).empty(); })) << "the window stayed visible";
  EXPECT_EQ(processesOf(program_, {}), mainProcesses);
  ASSERT_TRUE((*client)->send(R"({"type":"get_printers"})"));
  EXPECT_TRUE((*client)->read(10s)) << "the client lost its connection when the window was hidden";

  // The tray's first entry brings it back; closed again, it hides again.
  EXPECT_TRUE(clickTray(*panel_, *tray, "Show Main Window"));
  EXPECT_TRUE(eventually([&] { return windowsTitled("Brenn-Tavenly", true).size() == 1; }))
      << "the tray did not show the hidden window";
  EXPECT_TRUE(closeAsWindowManager(mainWindow));
  EXPECT_TRUE(eventually([&] { return windowsTitled("Brenn-Tavenly", true).empty(); })) << "the window stayed visible";

  // A second start of the main mode shows the window again and ends.
  EXPECT_THAT(startAgain({}, "main-again"), ::testing::HasSubstr("already running"));
  EXPECT_TRUE(eventually([&] { return windowsTitled("Brenn-Tavenly", true).size() == 1; }))
      << "the hidden window was not shown again";
  EXPECT_EQ(processesOf(program_, {}), mainProcesses);
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(captureWindow("root", "screen-after-second-start"));

  // Quit from the menu (Ctrl+Q) ends the main process and the settings window, and frees the port.
  pressKeys(mainWindow, "ctrl+q");
  EXPECT_TRUE(eventually([&] { return processesOf(program_, {}).empty(); }, 30s)) << "the main process still runs";
  EXPECT_TRUE(eventually([&] {
    return processesOf(program_, {"settings", port}).empty();
  })) << "the settings window outlived the quit";
  EXPECT_TRUE(eventually([&] { return !WsTestClient::connect(endpointPort_); })) << "the endpoint port is still open";
  EXPECT_THAT(driverProcess_->output(), ::testing::Not(::testing::HasSubstr("CRITICAL")))
      << "the quit tore something down twice";
}

// The saved position moves the main window at start, and the saved maximised state asks for a
// maximised window (no window manager runs under Xvfb to carry it out: the request is the
// window's _NET_WM_STATE).
TEST_F(DesktopProgram, SavedPositionAndMaximisedStateAtStart) {
  writeSettings("en", {{"windowX", 0}, {"windowY", 120}, {"maximized", true}});
  ProgramRunner program(program_, {}, environment_, home_.path() / "position.out");
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(eventually([&] { return windowsTitled("Brenn-Tavenly", true).size() == 1; }, 30s)) << "no main window\n"
                                                                                                 << program.output();
  const std::string window = windowsTitled("Brenn-Tavenly", true).front();
  EXPECT_THAT(commandOutput("xdotool getwindowgeometry " + window), ::testing::HasSubstr("Position: 0,120"));
  EXPECT_THAT(commandOutput("xprop -id " + window + " _NET_WM_STATE"),
              ::testing::AllOf(::testing::HasSubstr("_NET_WM_STATE_MAXIMIZED_HORZ"),
                               ::testing::HasSubstr("_NET_WM_STATE_MAXIMIZED_VERT")));
  program.signal(SIGTERM);
  EXPECT_EQ(program.waitForExit(), std::optional<int>(0));
}

// The window is the program's own: a page from anywhere else never loads in it (where it could
// ask the bindings for the control token and the secrets), whether a script sends the window
// there, a frame is opened on it, or a link is dragged onto the window from another program.
// Web links the user clicks open in the user's browser instead.
TEST_F(DesktopProgram, ForeignPagesNeverLoadAndWebLinksGoToTheBrowser) {
  ForeignSite site;
  ASSERT_NE(site.port(), 0);
  startSession(json::array{});
  WebDriverSession& page = *session_;
  ASSERT_TRUE(page.waitUntil("return !!document.querySelector('[data-test=server-dot]');")) << "the page never showed";

  // Links as the program's pages show them (the help view's links are such), clicked by the user.
  ASSERT_TRUE(page.execute(
      "for (const [id, target, top] of [['in-place', '', 200], ['new-window', '_blank', 260]]) {"
      "  const a = document.createElement('a');"
      "  a.id = id; a.textContent = id; a.href = " +
      jsText(site.url("/")) +
      " + id; if (target) a.target = target;"
      "  a.style = 'position:fixed;left:20px;top:' + top + 'px;z-index:99999;font-size:24px;background:#fff';"
      "  document.body.appendChild(a);"
      "} return true;"));
  const std::vector<std::string> mainWindows = windowsTitled("Brenn-Tavenly", true);
  ASSERT_EQ(mainWindows.size(), 1u);
  const std::string geometry = commandOutput("xdotool getwindowgeometry --shell " + mainWindows.front());
  auto field = [&](const std::string& name) {
    const size_t at = geometry.find(name + "=");
    return at == std::string::npos ? 0 : std::stoi(geometry.substr(at + name.size() + 1));
  };
  for (const char* link : {"new-window", "in-place"}) {
    // A real click of the pointer where the link is: the view sits below the menu bar.
    Result<json::value> where = page.execute(
        "const r = document.getElementById('" + std::string(link) +
        "').getBoundingClientRect(); return [Math.round(r.left + 5), Math.round(r.top + 5), window.innerHeight];");
    ASSERT_TRUE(where && where->is_array()) << link;
    const json::array& at = where->as_array();
    const int viewTop = field("Y") + field("HEIGHT") - static_cast<int>(at[2].to_number<double>());
    (void)commandOutput(
        "xdotool mousemove " + std::to_string(field("X") + static_cast<int>(at[0].to_number<double>())) + " " +
        std::to_string(viewTop + static_cast<int>(at[1].to_number<double>())) + " sleep 0.3 click 1 sleep 0.5");
  }
  EXPECT_TRUE(eventually([&] { return browserOpened().size() >= 2; })) << "the browser was not asked";
  EXPECT_THAT(browserOpened(), ::testing::UnorderedElementsAre(site.url("/in-place"), site.url("/new-window")));

  // A script sends the window away, and opens a frame on the foreign site.
  ASSERT_TRUE(page.execute("location.href = " + jsText(site.url("/navigated")) + "; return true;"));
  ASSERT_TRUE(page.execute("const f = document.createElement('iframe'); f.src = " + jsText(site.url("/framed")) +
                           "; document.body.appendChild(f); return true;"));

  // A link dragged from another program and dropped on the window.
  ASSERT_TRUE(page.execute(
      "window.dragsSeen = 0; document.addEventListener('dragenter', () => window.dragsSeen++, true); return true;"));
  const int targetX = field("X") + field("WIDTH") / 2;
  const int targetY = field("Y") + field("HEIGHT") / 2;
  const int sourceX = field("X") + field("WIDTH") + 40;
  const int sourceY = 100;
  {
    LinkDragSource source(site.url("/dropped"), sourceX, sourceY);
    ASSERT_TRUE(source.shown());
    const int fromX = sourceX + LinkDragSource::kWidth / 2;
    const int fromY = sourceY + LinkDragSource::kHeight / 2;
    (void)commandOutput("xdotool mousemove " + std::to_string(fromX) + " " + std::to_string(fromY) +
                        " sleep 0.3 mousedown 1 sleep 0.2 mousemove " + std::to_string(fromX - 20) + " " +
                        std::to_string(fromY + 10) + " sleep 0.3 mousemove " + std::to_string(targetX + 10) + " " +
                        std::to_string(targetY) + " sleep 0.5 mousemove " + std::to_string(targetX) + " " +
                        std::to_string(targetY) + " sleep 0.5 mouseup 1 sleep 0.5");
    EXPECT_TRUE(eventually([&] { return source.dataTaken(); }, 5s)) << "the window never took the dropped link";
  }
  EXPECT_TRUE(page.waitUntil("return window.dragsSeen > 0;", 5s)) << "the drag never reached the window";

  // Whatever would have loaded has had time to; the foreign site saw nothing at all.
  std::this_thread::sleep_for(3s);
  EXPECT_THAT(site.requests(), ::testing::IsEmpty());
  Result<json::value> shown = page.execute("return location.href;");
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_THAT(std::string(shown->as_string()), ::testing::StartsWith("tavenly://app/"));
  Result<json::value> mode = page.execute(bindingCall("GetAppMode"));
  ASSERT_TRUE(mode) << mode.error();
  EXPECT_EQ(*mode, json::value("main")) << "the program's own page still reaches its bindings";
  EXPECT_EQ(browserOpened().size(), 2u) << "only clicked web links go to the browser";
  EXPECT_TRUE(captureWindow(mainWindows.front(), "main-window-after-foreign-links"));
}

// A stop signal ends the window as Quit does, whichever thread takes it (libraries start threads
// of their own that the program does not control), and the quit leaves nothing broken behind.
TEST_F(DesktopProgram, ANewSiteIsAskedAboutInTheMainWindowWhichComesForward) {
  startSession(json::array{});
  WebDriverSession& page = *session_;
  ASSERT_TRUE(
      page.waitUntil("const dot = document.querySelector('[data-test=server-dot]');"
                     "return !!dot && dot.className.includes('bg-green-500');"))
      << "the endpoint never showed as running";
  ASSERT_TRUE(eventually([&] { return windowsTitled("Brenn-Tavenly", true).size() == 1; }, 30s));
  const std::string mainWindow = windowsTitled("Brenn-Tavenly", true).front();
  EXPECT_TRUE(closeAsWindowManager(mainWindow));
  ASSERT_TRUE(eventually([&] { return windowsTitled("Brenn-Tavenly", true).empty(); })) << "the window stayed visible";

  const auto question = [&](const std::string& site) {
    return page.waitUntil(
        "const q = document.querySelector('[data-test=site-prompt-question]');"
        "return !!q && q.textContent.trim() === " +
        jsText("Allow " + site + " to use your printers?") + ";");
  };
  const auto answer = [&](const std::string& button) {
    Result<json::value> clicked =
        page.execute("document.querySelector('[data-test=" + button + "]').click(); return true;");
    EXPECT_TRUE(clicked) << clicked.error();
  };

  // A page of a new site: upgraded, but it hears nothing until the person answers.
  auto allowed = WsTestClient::connect(endpointPort_, "/ws", "https://shop.example");
  ASSERT_TRUE(allowed) << allowed.error();
  EXPECT_TRUE(eventually([&] { return windowsTitled("Brenn-Tavenly", true).size() == 1; }))
      << "the hidden window did not come forward for the question";
  ASSERT_TRUE(question("https://shop.example")) << "no question in the main window";
  EXPECT_TRUE(captureWindow(mainWindow, "site-question"));
  answer("site-allow");
  auto greeting = (*allowed)->read(20s);
  ASSERT_TRUE(greeting) << greeting.error();
  EXPECT_THAT(*greeting, ::testing::HasSubstr("printer_list"));
  EXPECT_TRUE(page.waitUntil("return !document.querySelector('[data-test=site-prompt]');"));
  EXPECT_TRUE(eventually([&] {
    return testing::readFile(home_.path() / "Tavenly" / "settings.json")
               .value_or("")
               .find("\"allowedSites\": [\n    \"https://shop.example\"") != std::string::npos;
  })) << "Allow was not remembered";
  // Remembered: the site's next page is greeted at once.
  auto again = WsTestClient::connect(endpointPort_, "/ws", "https://Shop.Example:443");
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE((*again)->read(10s));

  auto denied = WsTestClient::connect(endpointPort_, "/ws", "https://tracker.example");
  ASSERT_TRUE(denied) << denied.error();
  ASSERT_TRUE(question("https://tracker.example"));
  answer("site-deny");
  auto closed = (*denied)->read(20s);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), "closed 1008");
  EXPECT_EQ(std::string((*denied)->stream().reason().reason.c_str()), "Site not allowed");
  // Remembered too: refused before the upgrade, with no question.
  auto refused = WsTestClient::connect(endpointPort_, "/ws", "https://tracker.example");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "http 403");
  EXPECT_TRUE(page.waitUntil("return !document.querySelector('[data-test=site-prompt]');"));
}

TEST_F(DesktopProgram, StopSignalToAnyThreadQuitsCleanly) {
  ProgramRunner program(program_, {}, environment_, home_.path() / "signal.out");
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(eventually([&] { return windowsTitled("Brenn-Tavenly", true).size() == 1; }, 30s)) << "no main window\n"
                                                                                                 << program.output();
  // The page started the endpoint: the stop has something to stop.
  ASSERT_TRUE(eventually([&] { return static_cast<bool>(WsTestClient::connect(endpointPort_)); }, 30s))
      << program.output();
  std::vector<pid_t> threads;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(program.pid()) + "/task", ec)) {
    const pid_t tid = std::stoi(entry.path().filename().string());
    if (tid != program.pid()) threads.push_back(tid);
  }
  ASSERT_FALSE(threads.empty());
  ASSERT_EQ(::syscall(SYS_tgkill, program.pid(), threads.back(), SIGTERM), 0);
  EXPECT_EQ(program.waitForExit(), std::optional<int>(0)) << program.output();
  const std::string log =
      testing::readFile(home_.path() / "Tavenly" / "logs" / testing::todaysLogFileName()).value_or("");
  EXPECT_THAT(log, ::testing::HasSubstr("Server stopped")) << "the quit skipped the clean-up";
  EXPECT_THAT(program.output(), ::testing::Not(::testing::HasSubstr("CRITICAL")));
}

// The tray's Quit ends the program promptly while the page's calls wait on a printer scheduler
// that never answers: it never queues behind them, and the stop does not wait for them.
TEST_F(DesktopProgram, TrayQuitEndsTheProgramWhilePageCallsWaitOnAnUnansweringScheduler) {
  // Takes connections (the kernel's backlog completes them) and never reads or answers.
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor silent(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
  environment_["CUPS_SERVER"] = "127.0.0.1:" + std::to_string(silent.local_endpoint().port());
  driverProcess_.reset();
  driverProcess_ =
      std::make_unique<ProgramRunner>(driver_, std::vector<std::string>{"--port=" + std::to_string(driverPort_)},
                                      environment_, home_.path() / "webdriver-silent.log");
  ASSERT_TRUE(driverProcess_->started());
  startSession(json::array{});
  WebDriverSession& page = *session_;
  const std::vector<int> mainProcesses = processesOf(program_, {});
  ASSERT_EQ(mainProcesses.size(), 1u);

  // More waiting calls than the bindings ever had workers.
  Result<json::value> sent = page.execute(
      "for (let i = 0; i < 12; i++) window.webkit.messageHandlers.tavenly.postMessage("
      "{name: 'GetPrinters', args: []}).catch(() => {});"
      "return true;");
  ASSERT_TRUE(sent) << sent.error();
  // The page still gets answers that need no printer.
  Result<json::value> mode = page.execute(bindingCall("GetAppMode"));
  ASSERT_TRUE(mode) << mode.error();
  EXPECT_EQ(*mode, json::value("main"));

  const Result<StatusNotifierHost::Item> tray = panel_->waitForItem(20s);
  ASSERT_TRUE(tray) << tray.error();
  const auto clicked = std::chrono::steady_clock::now();
  ASSERT_TRUE(clickTray(*panel_, *tray, "Quit"));
  EXPECT_TRUE(eventually([&] { return processesOf(program_, {}).empty(); }, 20s))
      << "the main process still runs behind the waiting calls";
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - clicked);
  std::printf("tray Quit to process end with 12 calls waiting: %lld ms\n", static_cast<long long>(took.count()));
  EXPECT_TRUE(eventually([&] { return !WsTestClient::connect(endpointPort_); })) << "the endpoint port is still open";
}

}  // namespace
}  // namespace tavenly
