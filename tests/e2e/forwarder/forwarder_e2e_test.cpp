// The real headless program on the private CUPS rig, connected to an in-process cloud print server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>
#include <csignal>
#include <ctime>
#include <fstream>
#include <set>
#include <thread>

#include "platform/process.h"
#include "support/base64_encode.h"
#include "support/clock.h"
#include "support/fake_cloud_server.h"
#include "support/pdf_fixture.h"
#include "support/program_runner.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace tavenly {
namespace {

using testing::FakeCloudServer;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::ProgramRunner;
using testing::readFile;
using testing::requiredEnv;
using namespace std::chrono_literals;

// The error code keeps a missing directory from throwing: the result is then an empty set, as for
// an empty directory.
std::set<std::filesystem::path> filesIn(const std::filesystem::path& dir) {
  std::set<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) files.insert(entry.path());
  return files;
}

TEST(ForwarderEndToEnd, PrintsACloudTaskOnThePdfPrinterAndReportsIt) {
  ASSERT_FALSE(requiredEnv("CUPS_SERVER").empty()) << "start the rig first: scripts/cups-rig.sh start DIR";
  ASSERT_FALSE(requiredEnv("TAVENLY_PROGRAM").empty()) << "run through ctest, which names the program";
  // The secret and the token are kept in mind for the end of the test, which searches the log and
  // the output for them.
  const std::string secret = "e2e-secret-" + std::to_string(std::time(nullptr));
  FakeCloudServer cloud;
  // The same token is expected in the session's Authorization header below, which shows that the
  // program logged in first and connected with what it was given.
  cloud.setLoginReply({200, R"({"token":"e2e-token-7f3a"})", ""});

  testing::TempDir temp;
  const auto dataDir = temp.path() / "Tavenly";
  std::filesystem::create_directories(dataDir);
  // The temporary stream closes at the end of the statement, so the settings are complete on disk
  // before the program starts.
  std::ofstream(dataDir / "settings.json")
      << R"({"serverPort":"0","remoteAutoConnect":true,"remoteServer":")" << cloud.baseURL()
      << R"(","remoteSecretKey":")" << secret << R"(","remoteClientName":"E2E Desk"})";
  // ProgramData is pointed at the temporary directory, and the settings written above and the log
  // read below are in its Tavenly folder.
  ProgramRunner program(requiredEnv("TAVENLY_PROGRAM"), {"--headless"}, {{"ProgramData", temp.path().string()}},
                        temp.path() / "output.txt");
  ASSERT_TRUE(program.started());
  auto session = cloud.nextSession(30s);
  ASSERT_TRUE(session) << program.output();
  EXPECT_EQ(session->headers.at("authorization"), "Bearer e2e-token-7f3a");
  EXPECT_EQ(session->headers.at("x-client-name"), "E2E Desk");
  auto report = session->nextWithCmd("report_printers", 30s);
  ASSERT_TRUE(report.ok()) << report.error();
  // The serialized JSON has no spaces, so the name and value can be matched as one piece.
  EXPECT_THAT(boost::json::serialize(report->at("printers")), HasSubstr(R"("printer_name":"PDF")"));

  const std::string marker = "Forwarder e2e " + std::to_string(std::time(nullptr));
  const std::string content = testing::encodeBase64(testing::samplePdf(marker));
  // Taken before the task is sent; later, a quickly printed file could already be in the set and
  // be passed over as old.
  const auto before = filesIn(requiredEnv("TAVENLY_RIG_PDF_OUT"));
  session->send(R"({"cmd":"print_task","task_id":"e2e-1","printer":"PDF","content":")" + content +
                R"(","job":{"name":"forwarder e2e","copies":1}})");
  auto result = session->nextWithCmd("report_result", 120s);
  ASSERT_TRUE(result.ok()) << result.error() << "\n" << program.output();
  // Comparing the whole text also catches an additional member, not just a wrong value.
  EXPECT_EQ(boost::json::serialize(*result),
            R"({"cmd":"report_result","message":"Printed successfully","status":"success","task_id":"e2e-1"})");

  std::string printedText;
  for (const auto& file : filesIn(requiredEnv("TAVENLY_RIG_PDF_OUT"))) {
    // Output of earlier tests and runs stays in the rig's directory, so files from before the task
    // are skipped.
    if (before.count(file)) continue;
    auto text = runProcess("pdftotext", {file.string(), "-"});
    // A file that pdftotext cannot read is passed over. If no file shows the marker, the text
    // stays empty and the check after the loop fails.
    if (text && text->standardOutput.find(marker) != std::string::npos) printedText = text->standardOutput;
  }
  EXPECT_THAT(printedText, HasSubstr(marker));

  program.signal(SIGTERM);
  EXPECT_EQ(program.waitForExit(), 0);
  // Read after the exit, when nothing more is written. A missing log becomes empty text, which
  // fails the positive checks below.
  const std::string log = readFile(dataDir / "logs" / testing::todaysLogFileName()).value_or("");
  EXPECT_THAT(log,
              HasSubstr("Remote forwarder connected: ws://127.0.0.1:" + std::to_string(cloud.port()) + "/ws/client"));
  EXPECT_THAT(log, HasSubstr("Print success"));
  // The first 64 Base64 characters stand for the document: they encode its first 48 bytes. The
  // positive checks above show that the log was really read, so finding nothing here means
  // something.
  for (const std::string& hidden : {secret, std::string("e2e-token-7f3a"), content.substr(0, 64)}) {
    EXPECT_THAT(log, Not(HasSubstr(hidden)));
    EXPECT_THAT(program.output(), Not(HasSubstr(hidden)));
  }
}

TEST(ForwarderEndToEnd, ATermWhileACloudTaskWaitsBetweenCopiesEndsTheProgramAtOnce) {
  // The program once waited out the task's pauses (55 s here) before it ended, and printed the
  // copies still to come meanwhile.
  ASSERT_FALSE(requiredEnv("CUPS_SERVER").empty()) << "start the rig first: scripts/cups-rig.sh start DIR";
  ASSERT_FALSE(requiredEnv("TAVENLY_PROGRAM").empty()) << "run through ctest, which names the program";
  FakeCloudServer cloud;
  testing::TempDir temp;
  const auto dataDir = temp.path() / "Tavenly";
  std::filesystem::create_directories(dataDir);
  std::ofstream(dataDir / "settings.json") << R"({"serverPort":"0","remoteAutoConnect":true,"remoteServer":")"
                                           << cloud.baseURL() << R"(","remoteSecretKey":"pause-secret"})";
  ProgramRunner program(requiredEnv("TAVENLY_PROGRAM"), {"--headless"}, {{"ProgramData", temp.path().string()}},
                        temp.path() / "output.txt");
  ASSERT_TRUE(program.started());
  auto session = cloud.nextSession(30s);
  ASSERT_TRUE(session) << program.output();
  ASSERT_TRUE(session->nextWithCmd("report_printers", 30s).ok());

  const std::string marker = "Paused e2e " + std::to_string(std::time(nullptr));
  const auto before = filesIn(requiredEnv("TAVENLY_RIG_PDF_OUT"));
  // Three copies at 30000 ms have two pauses between them, which leaves ample time to stop the
  // program inside the first.
  session->send(R"({"cmd":"print_task","task_id":"e2e-pause","printer":"PDF","content":")" +
                testing::encodeBase64(testing::samplePdf(marker)) +
                R"(","job":{"name":"paused e2e","copies":3,"intervalMs":30000}})");
  // The first copy is done once the pause before the second has begun.
  ASSERT_TRUE(program.waitForOutput("Printed 1/3 copies; next copy in 30000 ms")) << program.output();
  // Copies printed since `before`: finished output files showing the marker.
  auto copiesPrinted = [&] {
    // Counted afresh on each call, from files that are new since `before`, end in .pdf and can be
    // read.
    size_t copies = 0;
    for (const auto& file : filesIn(requiredEnv("TAVENLY_RIG_PDF_OUT"))) {
      if (before.count(file) || file.extension() != ".pdf") continue;
      auto text = runProcess("pdftotext", {file.string(), "-"});
      if (text && text->standardOutput.find(marker) != std::string::npos) ++copies;
    }
    return copies;
  };
  // The printer rewrites a finished file in place once, so a second look may briefly find it unreadable.
  size_t printed = 0;
  // The assignment keeps the count that ended the wait, so the check below does not look at the
  // files a second time.
  testing::waitUntil([&] { return (printed = copiesPrinted()) > 0; }, 60s, 100ms);
  ASSERT_EQ(printed, 1u);

  program.signal(SIGTERM);
  // 15 s is half of one pause, so a program that waits out the pause it is in, and the one after
  // it, exits too late.
  EXPECT_EQ(program.waitForExit(15s), 0) << program.output();
  const std::string log = readFile(dataDir / "logs" / testing::todaysLogFileName()).value_or("");
  EXPECT_THAT(log, HasSubstr("Printed 1/3 copies. Error: stopped"));
  // Counted after the exit, when the program can no longer send another copy.
  EXPECT_EQ(copiesPrinted(), 1u) << "no copy after the stop";
}

}  // namespace
}  // namespace tavenly
