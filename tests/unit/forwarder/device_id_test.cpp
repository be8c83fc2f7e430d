#include "forwarder/device_id.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"

namespace tavenly {
namespace {

using testing::fakeEnv;

TEST(NormalizeDeviceID, GroupsAndUpperCasesTheMachineGuid) {
  const struct {
    const char* raw;
    const char* expected;
  } cases[] = {
      {"6f1e2d3c-4b5a-6978-8a9b-0c1d2e3f4a5b", "6F1E2D3C-4B5A-6978-8A9B-0C1D2E3F4A5B"},
      {" { 6f1e2d3c-4b5a-6978-8a9b-0c1d2e3f4a5b } ", "6F1E2D3C-4B5A-6978-8A9B-0C1D2E3F4A5B"},
      {"6f1e2d3c4b5a69788a9b0c1d2e3f4a5b\n", "6F1E2D3C-4B5A-6978-8A9B-0C1D2E3F4A5B"},
      {"6f1e 2d3c-4b5a\t69788a9b0c1d2e3f4a5b", "6F1E2D3C-4B5A-6978-8A9B-0C1D2E3F4A5B"},
      {"abc-def", "ABC-DEF"},
      {"ab c", "AB C"},
      {"{}", ""},
      {"  \n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalizeDeviceID(c.raw), c.expected) << c.raw;
}

IdentitySources sources(Result<std::string> guid, std::map<std::string, std::string> env, Result<std::string> host) {
  return IdentitySources{[guid] { return guid; }, fakeEnv(std::move(env)), [host] { return host; }};
}

TEST(DefaultClientIdentity, DerivesIdAndNameFromTheMachine) {
  const struct {
    const char* name;
    IdentitySources sources;
    const char* clientID;
    const char* clientName;
  } cases[] = {
      {"guid and computer name",
       sources(std::string("6f1e2d3c4b5a69788a9b0c1d2e3f4a5b"), {{"COMPUTERNAME", " Desk "}}, fail("unused")),
       "6F1E2D3C-4B5A-6978-8A9B-0C1D2E3F4A5B", "Desk"},
      {"no guid: the name gives the id", sources(fail("no key"), {{"COMPUTERNAME", "Front Desk_PC/2"}}, fail("unused")),
       "front-desk-pc-2", "Front Desk_PC/2"},
      {"blank guid counts as none", sources(std::string(" \n"), {{"COMPUTERNAME", "PC"}}, fail("unused")), "pc", "PC"},
      {"blank computer name: host name", sources(fail("no key"), {{"COMPUTERNAME", "  "}}, std::string(" Host_1\n")),
       "host-1", "Host_1"},
      {"nothing at all: fallback name", sources(fail("no key"), {}, fail("no host")), "brenn-tavenly", "Brenn-Tavenly"},
      {"blank host name: fallback name", sources(fail("no key"), {}, std::string("")), "brenn-tavenly",
       "Brenn-Tavenly"},
      {"letters beyond ASCII are lower-cased", sources(fail("no key"), {{"COMPUTERNAME", "BÜRO-PC"}}, fail("unused")),
       "büro-pc", "BÜRO-PC"},
      {"non-breaking spaces around the name",
       sources(fail("no key"), {{"COMPUTERNAME", "\u00A0Ärztehaus PC\u00A0"}}, fail("unused")), "ärztehaus-pc",
       "Ärztehaus PC"},
  };
  for (const auto& c : cases) {
    const ClientIdentity identity = defaultClientIdentity(c.sources);
    EXPECT_EQ(identity.clientID, c.clientID) << c.name;
    EXPECT_EQ(identity.clientName, c.clientName) << c.name;
  }
}

TEST(ReadFirstMachineIdFile, SkipsMissingAndBlankFiles) {
  testing::TempDir dir;
  const auto blank = dir.path() / "blank";
  const auto real = dir.path() / "real";
  std::ofstream(blank) << "\n";
  std::ofstream(real) << "0123456789abcdef0123456789abcdef\n";

  auto id = readFirstMachineIdFile({dir.path() / "missing", blank, real});
  ASSERT_TRUE(id.ok()) << id.error();
  EXPECT_EQ(*id, "0123456789abcdef0123456789abcdef\n");
  EXPECT_FALSE(readFirstMachineIdFile({dir.path() / "missing", blank}).ok());
}

}  // namespace
}  // namespace tavenly
