// What the cloud print server sees of the client's name and ID, whatever the settings hold.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <cctype>
#include <regex>

#include "forwarder_fixture.h"
#include "settings/device_id.h"

namespace tavenly {
namespace {

using testing::FakeCloudServer;
using testing::ForwarderTest;

class ClientIdentityHeaders : public ForwarderTest {};

size_t linesNamed(const testing::FakeSession& session, const std::string& name) {
  size_t count = 0;
  for (const auto& [field, value] : session.headerLines) count += field == name;
  return count;
}

// A settings file edited by hand (or written before names were checked) may hold line breaks;
// they must not turn into header lines of the opening request.
TEST_F(ClientIdentityHeaders, LineBreaksInTheNameOrIdAddNoHeaderLines) {
  const struct {
    const char* name;
    std::string clientName;
    std::string clientID;
    std::string sentName;  // empty: no X-Client-Name and no client_name
    std::string sentID;
  } cases[] = {
      {"CR LF in the name", "Desk\r\nX-Injected: yes", "CLIENT-1", "DeskX-Injected: yes", "CLIENT-1"},
      {"bare LF in the name", "Desk\nX-Injected: yes", "CLIENT-1", "DeskX-Injected: yes", "CLIENT-1"},
      {"bare CR in the name", "Desk\rX-Injected: yes", "CLIENT-1", "DeskX-Injected: yes", "CLIENT-1"},
      {"a name of control characters only", "\r\n\x01", "CLIENT-1", "", "CLIENT-1"},
      {"CR LF in the id", "Desk", "CLIENT-1\r\nX-Injected: yes", "Desk", "CLIENT-1X-Injected: yes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCloudServer server;
    auto settings = settingsFor(server.baseURL(), c.clientName);
    settings.clientID = c.clientID;
    forwarder().StartRemoteForwarderWithSettings(settings, false);
    auto session = server.nextSession();
    ASSERT_TRUE(session) << log_.all();

    EXPECT_EQ(linesNamed(*session, "x-injected"), 0u);
    EXPECT_EQ(linesNamed(*session, "x-client-id"), 1u);
    EXPECT_EQ(session->headers.at("x-client-id"), c.sentID);
    if (c.sentName.empty()) {
      EXPECT_EQ(linesNamed(*session, "x-client-name"), 0u);
    } else {
      EXPECT_EQ(linesNamed(*session, "x-client-name"), 1u);
      EXPECT_EQ(session->headers.at("x-client-name"), c.sentName);
    }

    // The login names the client exactly as the headers do.
    const boost::json::object login = boost::json::parse(server.logins().at(0).body).as_object();
    EXPECT_EQ(login.at("client_id").as_string(), c.sentID);
    if (c.sentName.empty()) {
      EXPECT_FALSE(login.contains("client_name"));
    } else {
      EXPECT_EQ(login.at("client_name").as_string(), c.sentName);
    }
  }
}

// With the identity this machine derives, the server never receives the raw machine id.
TEST_F(ClientIdentityHeaders, TheMachinesClientIdIsNotItsRawMachineId) {
  auto raw = readMachineGuid();
  auto rawFile = readFirstMachineIdFile({"/etc/machine-id", "/var/lib/dbus/machine-id"});
  if (!raw || !rawFile) GTEST_SKIP() << "this machine has no machine id";
  const std::string clientID = defaultClientIdentity().clientID;

  FakeCloudServer server;
  auto settings = settingsFor(server.baseURL());
  settings.clientID = clientID;
  forwarder().StartRemoteForwarderWithSettings(settings, false);
  auto session = server.nextSession();
  ASSERT_TRUE(session) << log_.all();

  const std::string sent = session->headers.at("x-client-id");
  EXPECT_EQ(sent, clientID);
  EXPECT_TRUE(std::regex_match(sent, std::regex("[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}"))) << sent;
  std::string machineHex = std::regex_replace(*rawFile, std::regex("[^0-9a-fA-F]"), "");
  for (char& ch : machineHex) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  std::string sentHex = std::regex_replace(sent, std::regex("-"), "");
  for (char& ch : sentHex) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  EXPECT_NE(sentHex, machineHex);
  EXPECT_EQ(server.logins().at(0).body.find(machineHex), std::string::npos);
}

}  // namespace
}  // namespace tavenly
