// The real program, headless, with a settings file a person edited by hand.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <cctype>
#include <csignal>
#include <fstream>
#include <regex>

#include "platform/machine_id.h"

#include "support/clock.h"
#include "support/fake_cloud_server.h"
#include "support/free_port.h"
#include "support/http_call.h"
#include "support/program_runner.h"
#include "support/temp_dir.h"

namespace tavenly {
namespace {

using testing::freePort;
using ::testing::HasSubstr;
using testing::httpCall;
using testing::ProgramRunner;
using testing::readFile;
using testing::requiredEnv;
using testing::TempDir;

// Returns the text member `key` of the JSON object in `body`; empty when there is none.
std::string textAt(const std::string& body, const char* key) {
  boost::system::error_code ec;
  const boost::json::value parsed = boost::json::parse(body, ec);
  // Text that does not parse and JSON that is not an object both give a null pointer, as a missing
  // key does, so one test covers all three below.
  const boost::json::value* member = ec || !parsed.is_object() ? nullptr : parsed.as_object().if_contains(key);
  // Only a JSON string counts. For {"line":6} the key "line" gives an empty result, not "6".
  return member && member->is_string() ? std::string(member->as_string()) : std::string();
}

// A test calls launch first, which fills in the control port and the token header that call relies
// on, and ends with stop.
class HandEditedSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(requiredEnv("TAVENLY_PROGRAM").empty()) << "run through ctest, which names the program";
  }

  // Starts the program on a data folder whose settings.json holds `text`, and finds its
  // control service.
  void launch(const std::string& text) {
    std::filesystem::create_directories(dataDir());
    // Binary mode keeps the bytes exactly as given, which matters when a kept copy is compared
    // with the original text.
    std::ofstream(dataDir() / "settings.json", std::ios::binary) << text;
    program_ = std::make_unique<ProgramRunner>(requiredEnv("TAVENLY_PROGRAM"), std::vector<std::string>{"--headless"},
                                               std::map<std::string, std::string>{{"ProgramData", temp_.path()}},
                                               temp_.path() / "output.txt");
    ASSERT_TRUE(program_->started());
    // Waiting for this line first lets the search below expect the control service's address in
    // the output already captured.
    ASSERT_TRUE(program_->waitForOutput("Front end in a browser: ")) << program_->output();
    std::smatch found;
    const std::string output = program_->output();
    ASSERT_TRUE(std::regex_search(
        output, found, std::regex(R"(Control service: http://127\.0\.0\.1:(\d+)/logs\?token=([0-9a-f]{32,})\n)")))
        << output;
    control_ = static_cast<uint16_t>(std::stoi(found[1]));
    bearer_ = {{"Authorization", "Bearer " + std::string(found[2])}};
  }

  // Calls a bound operation through the browser transport; returns the answer.
  testing::HttpReply call(const std::string& operation, const std::string& args = "[]") {
    auto reply = httpCall(control_, "POST", "/api/call/" + operation, bearer_, args);
    EXPECT_TRUE(reply.ok()) << operation;
    // A failed call has been recorded above; the empty reply lets the caller carry on without
    // checking for a missing value.
    return reply ? *reply : testing::HttpReply{};
  }

  void stop() {
    program_->signal(SIGTERM);
    // An exit code of 0 is part of every test here, so a crash while stopping fails the test even
    // if its own checks passed.
    EXPECT_EQ(program_->waitForExit(), 0);
  }

  std::filesystem::path dataDir() const { return temp_.path() / "Tavenly"; }

  TempDir temp_;
  // Declared after the folder and therefore destroyed before it, so the runner never outlives the
  // folder object it writes into.
  std::unique_ptr<ProgramRunner> program_;
  uint16_t control_ = 0;
  std::map<std::string, std::string> bearer_;
};

TEST_F(HandEditedSettings, AFileWithASlipIsNamedAndKeptWhenAWindowSaves) {
  const std::string written =
      "{\n  \"serverPort\": 23021,\n  \"serverKey\": \"hand-key\",\n  \"remoteServer\": \"print.example.test\",\n"
      "  \"remoteClientName\": \"Hand Desk\",\n}\n";
  launch(written);
  const std::string where = (dataDir() / "settings.json").string() + " cannot be read: line 6, column 1";
  EXPECT_THAT(program_->output(), HasSubstr(where));

  auto problem = call("GetSettingsFileProblem");
  ASSERT_EQ(problem.status, 200) << problem.body;
  const boost::json::value described = boost::json::parse(problem.body);
  EXPECT_EQ(described.at("line"), 6);
  EXPECT_EQ(described.at("column"), 1);
  // Nothing has been saved yet, so the faulty file is still in its place and no copy exists.
  EXPECT_EQ(described.at("keptAs"), "");

  // A change made in a window: the record it sends holds the defaults the program fell back to.
  boost::json::value record = boost::json::parse(call("GetSettings").body);
  // Saving replaces settings.json, which still holds the person's own text at this point. The rest
  // of the test checks that this text was set aside first.
  record.as_object()["language"] = "zh-CN";
  auto saved = call("SaveSettings", "[" + boost::json::serialize(record) + "]");
  EXPECT_EQ(saved.status, 200) << saved.body;

  std::vector<std::filesystem::path> kept;
  for (const auto& entry : std::filesystem::directory_iterator(dataDir())) {
    if (entry.path().filename().string().starts_with("settings.json.bad-")) kept.push_back(entry.path());
  }
  // Exactly one copy: none would mean the text was lost, and more would mean that one save set it
  // aside repeatedly.
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(readFile(kept[0]), written) << "the person's port, key, server and name are all still there";
  EXPECT_THAT(readFile(dataDir() / "settings.json").value_or(""), HasSubstr("\"zh-CN\""));
  EXPECT_EQ(textAt(call("GetSettingsFileProblem").body, "keptAs"), kept[0].string());
  const std::string log = readFile(dataDir() / "logs" / testing::todaysLogFileName()).value_or("");
  EXPECT_THAT(log, HasSubstr(where));
  EXPECT_THAT(log, HasSubstr("was kept as " + kept[0].string()));

  // A name that would split the cloud connection's header lines is refused; nothing is written.
  const std::string before = readFile(dataDir() / "settings.json").value_or("");
  record.as_object()["remoteClientName"] = "Desk\r\nX-Injected: yes";
  // The language is changed along with the bad name, so a partly applied record would show up in
  // the file or in the settings read back.
  record.as_object()["language"] = "en";
  auto refused = call("SaveSettings", "[" + boost::json::serialize(record) + "]");
  EXPECT_NE(refused.status, 200);
  EXPECT_THAT(refused.body, HasSubstr("remoteClientName contains a control character"));
  EXPECT_EQ(readFile(dataDir() / "settings.json").value_or(""), before);
  // The unchanged file covers the disk; this covers the settings the running program holds.
  EXPECT_EQ(boost::json::parse(call("GetSettings").body).at("language"), "zh-CN");
  stop();
}

TEST_F(HandEditedSettings, APortWrittenAsANumberIsTheEndpointsPort) {
  const uint16_t port = freePort();
  launch("{\"serverPort\": " + std::to_string(port) + "}");
  EXPECT_TRUE(program_->waitForOutput("Starting server on port " + std::to_string(port))) << program_->output();
  EXPECT_THAT(program_->output(), ::testing::Not(HasSubstr("cannot be read")));
  // textAt ignores numbers, so this also checks that the port is handed out as text although the
  // file gave a number.
  EXPECT_EQ(textAt(call("GetSettings").body, "serverPort"), std::to_string(port));
  stop();
}

// A name with a line break in a hand-edited file, and the machine's own id, as the cloud print
// server receives them from the running program.
TEST_F(HandEditedSettings, TheCloudServerSeesOneNameHeaderAndNoRawMachineId) {
  // Created before the launch because its address has to go into the settings file.
  testing::FakeCloudServer cloud;
  // In the raw string \r\n stays as backslash escapes; the program's JSON parser turns them into a
  // real carriage return and line feed inside the name.
  launch(R"({"serverPort":"0","remoteAutoConnect":true,"remoteServer":")" + cloud.baseURL() +
         R"(","remoteSecretKey":"e2e-secret","remoteClientName":"Desk\r\nX-Injected: yes"})");
  auto session = cloud.nextSession(std::chrono::seconds(30));
  ASSERT_TRUE(session) << program_->output();

  size_t nameLines = 0;
  // The received lines are walked one by one, since a lookup by name could not show that a header
  // came twice.
  for (const auto& [name, value] : session->headerLines) {
    EXPECT_NE(name, "x-injected");
    nameLines += name == "x-client-name";
  }
  EXPECT_EQ(nameLines, 1u);
  // The two control characters are dropped and the rest stays in one value, so "Desk" and
  // "X-Injected: yes" run together.
  EXPECT_EQ(session->headers.at("x-client-name"), "DeskX-Injected: yes");

  const std::string clientID = session->headers.at("x-client-id");
  // The shape is 8-4-4-4-12 upper-case hex digits, 32 in all.
  EXPECT_TRUE(std::regex_match(clientID, std::regex("[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}"))) << clientID;
  // The login body, the connection header and the settings must all carry the same id.
  EXPECT_EQ(textAt(cloud.logins().at(0).body, "client_id"), clientID);
  EXPECT_EQ(textAt(call("GetSettings").body, "remoteClientId"), clientID);
  // On a machine where neither file can be read there is nothing to compare with, and this part is
  // skipped.
  if (auto raw = readFirstMachineIdFile({"/etc/machine-id", "/var/lib/dbus/machine-id"})) {
    std::string rawHex = std::regex_replace(*raw, std::regex("[^0-9a-fA-F]"), "");
    std::string sentHex = std::regex_replace(clientID, std::regex("-"), "");
    // Both ids are reduced to bare lower-case hex digits. Otherwise the dashes or the upper-case
    // letters alone would make them differ, and the check would pass even for the same id.
    for (std::string* text : {&rawHex, &sentHex}) {
      // std::tolower is undefined for negative values other than EOF, and a plain char may be
      // negative, hence the cast.
      for (char& c : *text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    EXPECT_NE(sentHex, rawHex);
    // Looks through the whole login body, so the raw id may not appear under another member
    // either.
    EXPECT_EQ(cloud.logins().at(0).body.find(rawHex), std::string::npos);
  }
  stop();
}

}  // namespace
}  // namespace tavenly
