// The real program, headless, against the private CUPS scheduler of scripts/cups-rig.sh.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/json/serialize.hpp>
#include <csignal>
#include <ctime>
#include <fstream>
#include <set>
#include <thread>

#include "platform/process.h"
#include "support/base64_encode.h"
#include "support/pdf_fixture.h"
#include "support/program_runner.h"
#include "support/temp_dir.h"
#include "support/ws_client.h"

namespace tavenly {
namespace {

using testing::encodeBase64;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::ProgramRunner;
using testing::readFile;
using testing::requiredEnv;
using testing::samplePdf;
using testing::TempDir;
using testing::WsTestClient;

uint16_t freePort() {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor probe(ioc, {boost::asio::ip::tcp::v4(), 0});
  return probe.local_endpoint().port();
}

std::string todaysLogName() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char name[16];
  std::strftime(name, sizeof name, "%Y%m%d.txt", &local);
  return name;
}

std::set<std::filesystem::path> filesIn(const std::filesystem::path& dir) {
  std::set<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) files.insert(entry.path());
  return files;
}

class HeadlessProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(requiredEnv("CUPS_SERVER").empty()) << "start the rig first: scripts/cups-rig.sh start DIR";
    ASSERT_FALSE(requiredEnv("TAVENLY_PROGRAM").empty()) << "run through ctest, which names the program";
  }

  // Starts the program with a settings file holding `port` and `key`.
  std::unique_ptr<ProgramRunner> launch(uint16_t port, const std::string& key) {
    std::filesystem::create_directories(dataDir());
    std::ofstream(dataDir() / "settings.json")
        << R"({"serverPort":")" << port << R"(","serverKey":")" << key << R"("})";
    auto program = std::make_unique<ProgramRunner>(
        requiredEnv("TAVENLY_PROGRAM"), std::vector<std::string>{"--headless"},
        std::map<std::string, std::string>{{"ProgramData", temp_.path()}}, temp_.path() / "output.txt");
    EXPECT_TRUE(program->started());
    EXPECT_TRUE(program->waitForOutput("Starting server on port " + std::to_string(port))) << program->output();
    return program;
  }

  std::filesystem::path dataDir() const { return temp_.path() / "Tavenly"; }

  TempDir temp_;
};

TEST_F(HeadlessProgram, PrintsAJobOnTheVirtualPrinterAndStopsOnSigterm) {
  const uint16_t port = freePort();
  auto program = launch(port, "");
  auto client = WsTestClient::connect(port);
  ASSERT_TRUE(client.ok()) << client.error() << "\n" << program->output();
  auto greeting = (*client)->readJson();
  ASSERT_TRUE(greeting.ok()) << greeting.error();
  EXPECT_EQ(greeting->at("type"), "printer_list");
  EXPECT_THAT(boost::json::serialize(greeting->at("data")), HasSubstr(R"({"name":"PDF","isDefault":true})"));

  const std::string marker = "Headless e2e " + std::to_string(std::time(nullptr));
  const std::string content = encodeBase64(samplePdf(marker));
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
    if (text && text->standardOutput.find(marker) != std::string::npos) printedText = text->standardOutput;
  }
  EXPECT_THAT(printedText, HasSubstr(marker));

  // The day's log has the job, but not the document.
  const std::string log = readFile(dataDir() / "logs" / todaysLogName()).value_or("");
  EXPECT_THAT(
      log, HasSubstr("Received WS message: {\"content\":\"<base64, " + std::to_string(content.size()) + " chars>\""));
  EXPECT_THAT(log, Not(HasSubstr(content.substr(0, 200))));
  EXPECT_THAT(log, HasSubstr("Print success"));

  program->signal(SIGTERM);
  EXPECT_EQ(program->waitForExit(), 0);
  EXPECT_THAT(program->output(), HasSubstr("Server stopped"));
}

TEST_F(HeadlessProgram, UsesTheSavedKeyAndStopsOnSigint) {
  const uint16_t port = freePort();
  auto program = launch(port, "s3cret");
  auto refused = WsTestClient::connect(port);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "http 401");
  auto admitted = WsTestClient::connect(port, "/ws?key=s3cret");
  ASSERT_TRUE(admitted.ok()) << admitted.error();
  EXPECT_TRUE((*admitted)->read().ok());
  // A connected client does not hold the program up.
  program->signal(SIGINT);
  EXPECT_EQ(program->waitForExit(), 0);
  EXPECT_FALSE((*admitted)->read().ok());
}

}  // namespace
}  // namespace tavenly
