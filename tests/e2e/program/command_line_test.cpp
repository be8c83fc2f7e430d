// The real program's command line as a service manager and a shell script see it: what it
// accepts, what it refuses, the exit status of each, and --port and --data-dir taking effect.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>

#include "platform/process.h"
#include "support/clock.h"
#include "support/free_port.h"
#include "support/program_runner.h"
#include "support/temp_dir.h"
#include "support/ws_client.h"

namespace tavenly {
namespace {

using testing::freePort;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::ProgramRunner;
using testing::readFile;
using testing::requiredEnv;
using testing::TempDir;
using testing::WsTestClient;

class ProgramCommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(requiredEnv("TAVENLY_PROGRAM").empty()) << "run through ctest, which names the program";
  }

  // Runs the program to its end, or ends it after 30 s (status 124): a command line that should
  // be refused but starts a server fails the test instead of holding it. Nothing it may write
  // lands outside this test's folder.
  ProcessOutput run(const std::vector<std::string>& args,
                    std::vector<std::pair<std::string, std::string>> environment = {}) {
    ProcessOptions options;
    options.extraEnvironment = {
        {"ProgramData", (temp_.path() / "programdata").string()}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};
    options.extraEnvironment.insert(options.extraEnvironment.end(), environment.begin(), environment.end());
    std::vector<std::string> command{"30", requiredEnv("TAVENLY_PROGRAM")};
    command.insert(command.end(), args.begin(), args.end());
    auto out = runProcess("timeout", command, options);
    EXPECT_TRUE(out) << out.error();
    return out ? *out : ProcessOutput{-1, "", ""};
  }

  // Starts the headless program on `port` with `dataDir` as its data folder.
  std::unique_ptr<ProgramRunner> serve(const std::filesystem::path& dataDir, uint16_t port, const std::string& name) {
    return std::make_unique<ProgramRunner>(
        requiredEnv("TAVENLY_PROGRAM"),
        std::vector<std::string>{"--headless", "--port", std::to_string(port), "--data-dir", dataDir.string()},
        std::map<std::string, std::string>{{"ProgramData", (temp_.path() / "programdata").string()}},
        temp_.path() / (name + ".out"));
  }

  TempDir temp_;
};

TEST_F(ProgramCommandLine, AcceptsHelpAndVersionAndRefusesWhatItDoesNotKnowWithTheUsage) {
  const auto file = temp_.path() / "a-file";
  std::ofstream(file) << "x";
  const auto open = temp_.path() / "open";
  std::filesystem::create_directories(open);
  ::chmod(open.c_str(), 0777);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string says;  // on standard output when the status is 0, else on standard error
  };
  std::vector<Case> cases = {
      {{"--help"}, 0, "--data-dir DIR"},
      {{"-h"}, 0, "Exit status"},
      {{"--version"}, 0, "Brenn-Tavenly Client "},
      {{"--bogus"}, 2, "unknown option --bogus"},
      {{"--headless", "-x"}, 2, "unknown option -x"},
      {{"--headless=yes"}, 2, "unknown option --headless=yes"},
      {{"--headless", "--port", "0"}, 2, "--port needs a number from 1 to 65535, not \"0\""},
      {{"--headless", "--port", "65536"}, 2, "--port needs a number from 1 to 65535"},
      {{"--headless", "--port=-1"}, 2, "--port needs a number from 1 to 65535"},
      {{"--headless", "--port", "80x"}, 2, "--port needs a number from 1 to 65535"},
      {{"--headless", "--port", " 80"}, 2, "--port needs a number from 1 to 65535"},
      {{"--headless", "--port"}, 2, "--port needs a value"},
      {{"--port", "8080"}, 2, "--port applies to the headless program only"},
      {{"--headless", "--data-dir", ""}, 2, "--data-dir needs a folder"},
      {{"--headless", "--data-dir", file.string()}, 2, "not a folder"},
      {{"--headless", "--data-dir", open.string()}, 2, "other users can write in it"},
      // A window without a display is a failure, not a success.
      {{"logs", "1"}, 1, "Error: the logs window needs"},
  };
  if (::geteuid() == 0) {
    const auto foreign = temp_.path() / "foreign";
    std::filesystem::create_directories(foreign);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    cases.push_back({{"--headless", "--data-dir", foreign.string()}, 2, "belongs to another user"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const ProcessOutput out = run(c.args);
    EXPECT_EQ(out.exitCode, c.status) << out.standardOutput << out.standardError;
    if (c.status == 0) {
      EXPECT_THAT(out.standardOutput, HasSubstr(c.says));
      EXPECT_THAT(out.standardError, IsEmpty());
    } else {
      EXPECT_THAT(out.standardError, HasSubstr(c.says));
    }
    if (c.status == 2) {
      EXPECT_THAT(out.standardError, HasSubstr("Usage: brenn-tavenly"));
    }
  }
  // The folder may also come from the environment, with the same check.
  const ProcessOutput inherited = run({"--headless"}, {{"TAVENLY_DATA_DIR", open.string()}});
  EXPECT_EQ(inherited.exitCode, 2);
  EXPECT_THAT(inherited.standardError,
              HasSubstr("TAVENLY_DATA_DIR " + open.string() + ": other users can write in it"));
  EXPECT_FALSE(std::filesystem::exists(temp_.path() / "programdata")) << "a refused start touches no data";
  // The help names what a user needs to run it as a service.
  const std::string help = run({"--help"}).standardOutput;
  for (const char* word :
       {"--headless", "--port N", "settings.json", "TAVENLY_DATA_DIR", "ProgramData", "CUPS_SERVER"}) {
    EXPECT_THAT(help, HasSubstr(word));
  }
}

TEST_F(ProgramCommandLine, PortAndDataDirTakeEffectForThisRunOnlyAndTheFolderIsMadePrivate) {
  const auto dataDir = temp_.path() / "station" / "data";  // missing: the program makes it
  const uint16_t saved = freePort();
  const uint16_t chosen = freePort();
  ASSERT_NE(saved, chosen);
  auto program = serve(dataDir, chosen, "program");
  ASSERT_TRUE(program->waitForOutput("Ready: print endpoint ws://127.0.0.1:" + std::to_string(chosen) + "/ws"))
      << program->output();
  EXPECT_THAT(program->output(), HasSubstr("settings: " + (dataDir / "settings.json").string()));

  struct stat info {};
  ASSERT_EQ(::stat(dataDir.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  auto client = WsTestClient::connect(chosen);
  ASSERT_TRUE(client.ok()) << client.error();
  EXPECT_TRUE((*client)->readJson().ok());

  program->signal(SIGTERM);
  EXPECT_EQ(program->waitForExit(), 0) << program->output();

  // The settings the program wrote for a first start hold the default port, not this run's.
  const std::string written = readFile(dataDir / "settings.json").value_or("");
  EXPECT_THAT(written, HasSubstr("\"1122\""));
  EXPECT_THAT(written, Not(HasSubstr(std::to_string(chosen))));
  EXPECT_THAT(readFile(dataDir / "logs" / testing::todaysLogFileName()).value_or(""),
              HasSubstr("Starting server on port " + std::to_string(chosen)));
  EXPECT_FALSE(std::filesystem::exists(temp_.path() / "programdata")) << "the default data folder is untouched";

  // Without --port the saved port serves, from the same folder.
  std::ofstream(dataDir / "settings.json", std::ios::trunc) << R"({"serverPort":")" << saved << R"("})";
  auto again = std::make_unique<ProgramRunner>(requiredEnv("TAVENLY_PROGRAM"),
                                               std::vector<std::string>{"--headless", "--data-dir", dataDir.string()},
                                               std::map<std::string, std::string>{}, temp_.path() / "again.out");
  EXPECT_TRUE(again->waitForOutput("Ready: print endpoint ws://127.0.0.1:" + std::to_string(saved) + "/ws"))
      << again->output();
  again->signal(SIGTERM);
  EXPECT_EQ(again->waitForExit(), 0);
}

TEST_F(ProgramCommandLine, ExitsWithAFailureWhenItCannotServe) {
  // Another program holds the port, given on the command line or saved in the settings.
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor holder(ioc, {boost::asio::ip::tcp::v4(), 0});
  const uint16_t taken = holder.local_endpoint().port();
  const auto savedDir = temp_.path() / "saved";
  std::filesystem::create_directories(savedDir);
  std::ofstream(savedDir / "settings.json") << R"({"serverPort":")" << taken << R"("})";
  struct Case {
    std::vector<std::string> args;
    std::string hint;
  };
  const std::vector<Case> cases = {
      {{"--headless", "--port", std::to_string(taken), "--data-dir", (temp_.path() / "given").string()},
       "set --port to a free port"},
      {{"--headless", "--data-dir", savedDir.string()},
       "set \"serverPort\" in " + (savedDir / "settings.json").string() + " to a free port"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hint);
    const ProcessOutput out = run(c.args);
    EXPECT_EQ(out.exitCode, 1);
    EXPECT_THAT(out.standardOutput,
                HasSubstr("Not serving: port " + std::to_string(taken) + " is already in use by another program"));
    EXPECT_THAT(out.standardOutput, HasSubstr(c.hint));
  }

  // A second start for the same data folder ends at once with a failure; another folder is
  // another instance.
  const auto dataDir = temp_.path() / "one";
  auto first = serve(dataDir, freePort(), "first");
  ASSERT_TRUE(first->waitForOutput("Ready: print endpoint")) << first->output();
  const ProcessOutput second =
      run({"--headless", "--port", std::to_string(freePort()), "--data-dir", dataDir.string()});
  EXPECT_EQ(second.exitCode, 1);
  EXPECT_THAT(second.standardOutput, HasSubstr("already running for this user and data directory"));
  auto other = serve(temp_.path() / "two", freePort(), "other");
  EXPECT_TRUE(other->waitForOutput("Ready: print endpoint")) << other->output();
  for (auto* program : {first.get(), other.get()}) {
    program->signal(SIGTERM);
    EXPECT_EQ(program->waitForExit(), 0) << program->output();
  }
}

}  // namespace
}  // namespace tavenly
