// The README's run command, run the way a new user runs it: a fresh home folder and no CUPS
// scheduler answering. It must print a page whose text reads back, and stop cleanly.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <csignal>
#include <ctime>
#include <fstream>
#include <iostream>
#include <regex>
#include <thread>

#include "platform/process.h"
#include "support/base64_encode.h"
#include "support/pdf_fixture.h"
#include "support/program_runner.h"
#include "support/temp_dir.h"
#include "support/ws_client.h"

namespace tavenly {
namespace {

using ::testing::HasSubstr;
using testing::ProgramRunner;
using testing::readFile;
using testing::requiredEnv;
using testing::TempDir;
using testing::WsTestClient;

constexpr uint16_t kDefaultPort = 1122;

bool portIsFree(uint16_t port) {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor probe(ioc);
  boost::system::error_code ec;
  probe.open(boost::asio::ip::tcp::v4(), ec);
  if (!ec) probe.bind({boost::asio::ip::tcp::v4(), port}, ec);
  return !ec;
}

uint16_t freePort() {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor probe(ioc, {boost::asio::ip::tcp::v4(), 0});
  return probe.local_endpoint().port();
}

unsigned permissionsOf(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0xFFFF;
  return info.st_mode & 07777;
}

bool processAlive(const std::filesystem::path& pidFile) {
  const std::string text = readFile(pidFile).value_or("");
  if (text.empty()) return false;
  return ::kill(static_cast<pid_t>(std::stol(text)), 0) == 0;
}

class RunCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(requiredEnv("TAVENLY_SOURCE_DIR").empty()) << "run through ctest, which names the sources";
    const std::filesystem::path data = home_.path() / ".local/share/Tavenly";
    // A machine where someone already serves on the default port still runs this check, on
    // another port; the defaults are then checked by every other field of the file.
    if (!portIsFree(kDefaultPort)) {
      std::filesystem::create_directories(data);
      std::ofstream(data / "settings.json") << R"({"serverPort":")" << freePort() << R"("})";
      std::cout << "run command check: port 1122 is taken on this machine; using another one\n";
      presetPort_ = true;
    }
  }

  void TearDown() override {
    // A failed check must not leave a scheduler behind: run.sh stops it on SIGTERM.
    for (auto* run : {second_.get(), first_.get()}) {
      if (run == nullptr) continue;
      run->signal(SIGTERM);
      run->waitForExit(std::chrono::seconds(30));
    }
  }

  // Starts scripts/run.sh. `asInATerminal` makes it the leader of a process group of its own, as
  // a shell does with a foreground command, so that a test can press Ctrl+C: SIGINT to the group.
  std::unique_ptr<ProgramRunner> startRun(const std::string& outputName, bool asInATerminal = false) {
    const std::string script = requiredEnv("TAVENLY_SOURCE_DIR") + "/scripts/run.sh";
    // A terminal's shell starts commands with the signals at their defaults, whatever the test's
    // own starter ignored.
    const std::vector<std::string> command =
        asInATerminal ? std::vector<std::string>{"env", "--default-signal=INT,TERM", "/bin/bash", script}
                      : std::vector<std::string>{script};
    return std::make_unique<ProgramRunner>(asInATerminal ? "/usr/bin/setsid" : "/bin/bash", command,
                                           std::map<std::string, std::string>{
                                               {"HOME", home_.path().string()},
                                               // Nothing answers here, as on a machine without a print system.
                                               {"CUPS_SERVER", (home_.path() / "no-scheduler.sock").string()},
                                               {"XDG_DATA_HOME", ""},
                                               {"XDG_CONFIG_HOME", ""},
                                               {"ProgramData", ""},
                                               {"TAVENLY_RIG_DIR", ""},
                                           },
                                           home_.path() / outputName);
  }

  std::filesystem::path stateDir() const { return home_.path() / ".local/share/Tavenly-cups"; }

  // Prints a one-page document holding `marker` on the PDF printer through the endpoint on
  // `port`; returns the answer's message, or what went wrong on the way.
  static std::string printOnThePdfPrinter(uint16_t port, const std::string& marker) {
    auto client = WsTestClient::connect(port);
    if (!client.ok()) return "cannot connect: " + client.error();
    if (!(*client)->readJson().ok()) return "no greeting";
    if (!(*client)->send(R"({"printer":"PDF","content":")" + testing::encodeBase64(testing::samplePdf(marker)) +
                         R"(","job":{"name":"run command check"}})"))
      return "cannot send";
    auto answer = (*client)->readJson(std::chrono::seconds(120));
    if (!answer.ok()) return "no answer: " + answer.error();
    const boost::json::object* object = answer->if_object();
    const boost::json::value* message = object != nullptr ? object->if_contains("message") : nullptr;
    return message != nullptr && message->is_string() ? std::string(message->as_string()) : "an answer without message";
  }

  // The private scheduler's folder of the run under way, as the run notes it.
  std::filesystem::path rigOfTheRun() const {
    const std::string rig = readFile(stateDir() / "rig").value_or("");
    return rig.substr(0, rig.find('\n'));
  }

  TempDir home_;
  bool presetPort_ = false;
  std::unique_ptr<ProgramRunner> first_;
  std::unique_ptr<ProgramRunner> second_;
};

TEST_F(RunCommand, PrintsAPageOnTheVirtualPrinterAndStopsCleanly) {
  first_ = startRun("run.txt");
  // Installing nothing and building nothing new takes seconds; a cold build would take minutes.
  ASSERT_TRUE(first_->waitForOutput("Ready: ", std::chrono::seconds(600))) << first_->output();
  const std::string output = first_->output();
  std::smatch ready;
  ASSERT_TRUE(std::regex_search(output, ready, std::regex("Ready: [^\n]*"))) << output;
  std::cout << "run command check, the program's ready line:\n" << ready.str() << "\n";

  const std::filesystem::path data = home_.path() / ".local/share/Tavenly";
  EXPECT_THAT(ready.str(), HasSubstr("| printers: PDF (default) |"));
  EXPECT_THAT(ready.str(), HasSubstr("settings: " + (data / "settings.json").string()));
  EXPECT_THAT(ready.str(), HasSubstr("logs: " + (data / "logs").string()));
  EXPECT_THAT(ready.str(), HasSubstr("Ctrl+C"));
  std::smatch url;
  ASSERT_TRUE(std::regex_search(output, url, std::regex("ws://127\\.0\\.0\\.1:([0-9]+)/ws")));
  const auto port = static_cast<uint16_t>(std::stoi(url[1].str()));
  if (!presetPort_) {
    EXPECT_EQ(port, kDefaultPort);
  }

  // A headless user gets a settings file to edit, private like its folder.
  const std::string settings = readFile(data / "settings.json").value_or("");
  EXPECT_THAT(settings, HasSubstr(R"("serverKey": "")"));
  EXPECT_THAT(settings, HasSubstr(R"("serverPort": ")"));
  EXPECT_EQ(permissionsOf(data), 0700u);
  EXPECT_EQ(permissionsOf(data / "settings.json"), 0600u);

  // A second run while this one serves says so, and leaves this one alone.
  second_ = startRun("second-run.txt");
  EXPECT_EQ(second_->waitForExit(std::chrono::seconds(60)), 1);
  EXPECT_THAT(second_->output(), HasSubstr("already running"));

  const std::string marker = "Run command check " + std::to_string(std::time(nullptr));
  EXPECT_EQ(printOnThePdfPrinter(port, marker), "Printed successfully") << first_->output();

  const std::filesystem::path printed = home_.path() / ".local/share/Tavenly-cups/pdf-out";
  std::string printedText;
  std::error_code ec;
  for (const auto& file : std::filesystem::directory_iterator(printed, ec)) {
    EXPECT_EQ(permissionsOf(file.path()), 0600u) << file.path();
    auto text = runProcess("pdftotext", {file.path().string(), "-"});
    if (text) printedText += text->standardOutput;
  }
  EXPECT_THAT(printedText, HasSubstr(marker));
  EXPECT_EQ(permissionsOf(printed), 0700u);

  const std::filesystem::path rigDir = rigOfTheRun();
  ASSERT_FALSE(rigDir.empty());
  EXPECT_TRUE(processAlive(rigDir / "cupsd.pid"));

  first_->signal(SIGTERM);
  EXPECT_TRUE(first_->waitForExit(std::chrono::seconds(30)).has_value());
  EXPECT_FALSE(std::filesystem::exists(rigDir)) << "the private scheduler's folder is removed";
  EXPECT_THAT(first_->output(), HasSubstr("Server stopped"));
}

// Ctrl+C in the terminal reaches the script and everything it runs in the foreground; an
// impatient user presses it again and again. The run still removes its scheduler and folder, and
// the program stops cleanly.
TEST_F(RunCommand, CtrlCSoonAfterReadyLeavesNothingBehind) {
  first_ = startRun("ctrl-c.txt", true);
  ASSERT_TRUE(first_->waitForOutput("Ready: ", std::chrono::seconds(600))) << first_->output();
  const std::filesystem::path rigDir = rigOfTheRun();
  ASSERT_FALSE(rigDir.empty()) << "no private scheduler was started\n" << first_->output();
  const std::string cupsdPid = readFile(rigDir / "cupsd.pid").value_or("");
  ASSERT_TRUE(processAlive(rigDir / "cupsd.pid"));

  ASSERT_EQ(::kill(-first_->pid(), SIGINT), 0);
  for (int i = 0; i < 240 && !first_->waitForExit(std::chrono::seconds(0)); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    (void)::kill(-first_->pid(), SIGINT);
  }
  ASSERT_TRUE(first_->waitForExit(std::chrono::seconds(0)).has_value()) << first_->output();

  EXPECT_NE(::kill(static_cast<pid_t>(std::stol(cupsdPid)), 0), 0) << "the run's scheduler still runs";
  EXPECT_FALSE(std::filesystem::exists(rigDir)) << "the private scheduler's folder is left";
  EXPECT_FALSE(std::filesystem::exists(stateDir() / "rig"));
  EXPECT_THAT(first_->output(), HasSubstr("Server stopped"));
}

// Every run starts a new scheduler whose job numbers start again; the documents of earlier runs
// in the same folder must survive a later run's prints.
TEST_F(RunCommand, ALaterRunKeepsTheDocumentsOfEarlierRuns) {
  const std::filesystem::path printed = stateDir() / "pdf-out";
  std::filesystem::create_directories(printed);
  std::filesystem::permissions(printed, std::filesystem::perms::owner_all);
  const std::string earlier = testing::samplePdf("Printed by an earlier run");
  for (const char* name : {"job_1.pdf", "job_2-2.pdf"}) std::ofstream(printed / name, std::ios::binary) << earlier;

  first_ = startRun("later-run.txt");
  ASSERT_TRUE(first_->waitForOutput("Ready: ", std::chrono::seconds(600))) << first_->output();
  std::smatch url;
  const std::string output = first_->output();
  ASSERT_TRUE(std::regex_search(output, url, std::regex("ws://127\\.0\\.0\\.1:([0-9]+)/ws")));
  const std::string marker = "Later run " + std::to_string(std::time(nullptr));
  EXPECT_EQ(printOnThePdfPrinter(static_cast<uint16_t>(std::stoi(url[1].str())), marker), "Printed successfully")
      << first_->output();

  // The new document takes the next free number; the earlier ones are byte for byte as they were.
  EXPECT_EQ(readFile(printed / "job_1.pdf").value_or(""), earlier);
  EXPECT_EQ(readFile(printed / "job_2-2.pdf").value_or(""), earlier);
  auto text = runProcess("pdftotext", {(printed / "job_3.pdf").string(), "-"});
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_THAT(text->standardOutput, HasSubstr(marker));
}

}  // namespace
}  // namespace tavenly
