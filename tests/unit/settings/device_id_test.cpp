/*
 * Checks how a client gets its ID and display name from the machine it runs on. A machine GUID is
 * preferred and normalised into the grouped upper-case form; without one, the ID is derived from
 * the computer name, then the host name, then a fixed fallback. The sources are injected as
 * functions, so these cases do not depend on the real machine. The remaining tests cover reading
 * machine-id files, hashing an id per application, and stripping control characters from text.
 */
#include "settings/device_id.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>

#include "support/temp_dir.h"

namespace tavenly {
namespace {

using testing::fakeEnv;

TEST(NormalizeDeviceID, GroupsAndUpperCasesTheMachineGuid) {
  // Once braces, blanks and hyphens are gone, 32 hex digits are regrouped as 8-4-4-4-12. Other
  // text is only trimmed and upper-cased, so "ab c" keeps its inner space, and input with nothing
  // left gives an empty string.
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

// The results are captured by value, so the returned functions stay valid after this call. A case
// passes fail("unused") for a host name that must not affect its outcome.
IdentitySources sources(Result<std::string> guid, std::map<std::string, std::string> env, Result<std::string> host) {
  return IdentitySources{[guid] { return guid; }, fakeEnv(std::move(env)), [host] { return host; }};
}

TEST(DefaultClientIdentity, DerivesIdAndNameFromTheMachine) {
  // An ID made from a name is lower-cased and its separators become hyphens, so "Front Desk_PC/2"
  // gives "front-desk-pc-2", while the display name is only trimmed. A blank value counts as
  // missing and hands over to the next source.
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
  // The temporary stream is closed at the end of the statement, so the content is on disk before
  // the file is read.
  std::ofstream(blank, std::ios::binary) << "\n";
  std::ofstream(real, std::ios::binary) << "0123456789abcdef0123456789abcdef\n";

  auto id = readFirstMachineIdFile({dir.path() / "missing", blank, real});
  ASSERT_TRUE(id.ok()) << id.error();
  // The content comes back untrimmed, newline included; the functions that take an id deal with
  // surrounding blanks themselves.
  EXPECT_EQ(*id, "0123456789abcdef0123456789abcdef\n");
  EXPECT_FALSE(readFirstMachineIdFile({dir.path() / "missing", blank}).ok());
}

// The expected values come from systemd-id128 machine-id --app-specific, run on a machine with
// that machine id: the same derivation, so an administrator can recompute a client's ID.
TEST(AppSpecificMachineId, DerivesTheIdSystemdDerives) {
  constexpr std::array<uint8_t, 16> kSampleApp = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                                  0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  // Three spellings of the same 16 bytes, so letter case, hyphens, braces and blanks must not
  // change the hash.
  for (const char* written : {"3d1219c7c4c5404aaa1f6d2a48adfda4\n", "3D1219C7-C4C5-404A-AA1F-6D2A48ADFDA4",
                              " {3d1219c7c4c5404aaa1f6d2a48adfda4} "}) {
    auto id = appSpecificMachineId(written, kSampleApp);
    ASSERT_TRUE(id.ok()) << id.error();
    EXPECT_EQ(*id, "006ece317ed44a318d215c418b3f1de4") << written;
  }

  auto ours = appSpecificMachineId("3d1219c7c4c5404aaa1f6d2a48adfda4", kClientIdApplicationId);
  // Differs from the id above in its last hex digit only, which must be enough to give another
  // result.
  auto otherMachine = appSpecificMachineId("3d1219c7c4c5404aaa1f6d2a48adfda5", kClientIdApplicationId);
  ASSERT_TRUE(ours.ok() && otherMachine.ok());
  EXPECT_NE(*ours, "006ece317ed44a318d215c418b3f1de4");
  EXPECT_NE(*ours, *otherMachine);
  EXPECT_EQ(normalizeDeviceID(*ours),
            normalizeDeviceID(*appSpecificMachineId("3d1219c7c4c5404aaa1f6d2a48adfda4\n", kClientIdApplicationId)));

  // A malformed id is hashed all the same: it never goes out as written.
  auto odd = appSpecificMachineId("not-a-machine-id", kClientIdApplicationId);
  ASSERT_TRUE(odd.ok());
  // The result has the usual 32 characters, so callers can normalise it like that of a well-formed
  // id.
  EXPECT_EQ(odd->size(), 32u);
  EXPECT_EQ(odd->find("machine"), std::string::npos);
  EXPECT_FALSE(appSpecificMachineId(" \n", kClientIdApplicationId).ok());
}

TEST(ControlCharacters, AreFoundAndRemovedWhateverTheirKind) {
  // The text is a std::string because one case holds a zero byte: its explicit length of 6 keeps
  // the literal from ending there. U+0085 and U+009F take two bytes each in UTF-8 and must go as a
  // whole, whereas U+00A0, the first code point after that control range, stays.
  const struct {
    std::string text;
    bool found;
    std::string without;
  } cases[] = {
      {"Front Desk", false, "Front Desk"},
      {"Büro\u2013PC \u00a0", false, "Büro\u2013PC \u00a0"},
      {"Desk\r\nX-Injected: yes", true, "DeskX-Injected: yes"},
      {std::string("a\0b\tc\x7f", 6), true, "abc"},
      {"a\u0085b\u009f", true, "ab"},
      {"\xc2", false, "\xc2"},  // a cut-off sequence is no control character
  };
  for (const auto& c : cases) {
    EXPECT_EQ(containsControlCharacter(c.text), c.found) << c.text;
    EXPECT_EQ(withoutControlCharacters(c.text), c.without) << c.text;
  }
}

}  // namespace
}  // namespace tavenly
