/*
 * Checks how the settings record is turned into JSON text and read back. encodeSettingsFile writes
 * the keys in a fixed order and passes secrets through an encoder given by the caller;
 * applySettingsFile overlays a file on an existing record and hands stored secrets to a matching
 * decoder. Values that do not fit are skipped one by one, whereas text that is no JSON object
 * changes nothing. The site settings have rules of their own for being absent, for validation and
 * for normalising.
 */
#include "settings/settings_file.h"

#include <gtest/gtest.h>

#include <string>

namespace tavenly {
namespace {

// Marks what went through the encoder with a visible prefix, so the expected text shows which
// fields are treated as secrets.
Result<std::string> markSecret(std::string_view plain) { return "P:" + std::string(plain); }

// A decoder that ignores the key and returns the stored text unchanged, for tests that are not
// about secrets.
std::string plainSecret(std::string_view, std::string_view stored) { return std::string(stored); }

TEST(EncodeSettingsFile, WritesEighteenKeysInOrderWithTwoSpaceIndent) {
  AppSettings s;
  s.Language = "zh-CN";
  s.AutoStart = true;
  s.RemoteAutoConnect = false;
  s.ServerPort = "1122";
  s.ServerKey = "k";
  s.RemoteServer = "https://a.example/?x=1&y=<2>";
  s.RemoteUser = "u";
  s.RemotePassword = "pw";
  s.RemoteClientID = "ID";
  s.RemoteSecretKey = "pw";
  s.RemoteClientName = "Desk \"1\"\\\n\t";
  s.WindowWidth = 800;
  s.WindowHeight = -1;
  s.WindowX = 9223372036854775807;
  // The smallest 64-bit value is written as a subtraction because 9223372036854775808, without its
  // sign, does not fit a signed 64-bit literal.
  s.WindowY = -9223372036854775807 - 1;
  s.Maximized = true;

  auto text = encodeSettingsFile(s, markSecret);
  ASSERT_TRUE(text.ok()) << text.error();
  // Only serverKey, remotePassword and remoteSecretKey carry the "P:" mark. Empty addresses are
  // still written, the unset site settings are not, and no newline follows the closing brace.
  EXPECT_EQ(*text,
            "{\n"
            "  \"language\": \"zh-CN\",\n"
            "  \"autoStart\": true,\n"
            "  \"remoteAutoConnect\": false,\n"
            "  \"serverPort\": \"1122\",\n"
            "  \"serverKey\": \"P:k\",\n"
            "  \"remoteServer\": \"https://a.example/?x=1\\u0026y=\\u003c2\\u003e\",\n"
            "  \"remoteAuthUrl\": \"\",\n"
            "  \"remoteWsUrl\": \"\",\n"
            "  \"remoteUser\": \"u\",\n"
            "  \"remotePassword\": \"P:pw\",\n"
            "  \"remoteClientId\": \"ID\",\n"
            "  \"remoteSecretKey\": \"P:pw\",\n"
            "  \"remoteClientName\": \"Desk \\\"1\\\"\\\\\\n\\t\",\n"
            "  \"windowWidth\": 800,\n"
            "  \"windowHeight\": -1,\n"
            "  \"windowX\": 9223372036854775807,\n"
            "  \"windowY\": -9223372036854775808,\n"
            "  \"maximized\": true\n"
            "}");
}

TEST(EncodeSettingsFile, ReturnsTheSecretEncodersFailure) {
  AppSettings s;
  s.ServerKey = "k";
  // An encoder failure must fail the whole encoding with its own message, so that no file text
  // exists with a secret missing.
  auto text = encodeSettingsFile(s, [](std::string_view) -> Result<std::string> { return fail("no key"); });
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error(), "no key");
}

TEST(QuoteJsonString, EscapesLikeTheSettingsFileNeeds) {
  const struct {
    std::string input;
    const char* expected;
  } cases[] = {
      {"plain 中文", "\"plain 中文\""},
      {"<a href='x'>&</a>", "\"\\u003ca href='x'\\u003e\\u0026\\u003c/a\\u003e\""},
      {std::string("\x01\x1f\b\f\r", 5), "\"\\u0001\\u001f\\b\\f\\r\""},
      {"\u2028\u2029", "\"\\u2028\\u2029\""},
      {"bad \xff byte \xe4\xb8", "\"bad \\ufffd byte \\ufffd\\ufffd\""},
      {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},  // an encoded surrogate is no character
      {"\xc0\xaf", "\"\\ufffd\\ufffd\""},             // nor an overlong form
      {"\U0001F600", "\"\U0001F600\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quoteJsonString(c.input), c.expected) << c.input;
}

TEST(ApplySettingsFile, RoundTripsEveryField) {
  AppSettings original;
  original.Language = "en";
  original.AutoStart = true;
  original.RemoteAutoConnect = true;
  // The surrounding blanks must survive: neither writing nor reading trims a value.
  original.ServerPort = " 8080 ";
  original.ServerKey = "key <&>";
  original.RemoteServer = "srv";
  original.RemoteAuthURL = "http://a/api/client/login";
  original.RemoteWsURL = "ws://a/ws/client";
  original.RemoteUser = "user";
  original.RemotePassword = "pass\u2028word";
  original.RemoteClientID = "id";
  original.RemoteSecretKey = "secret";
  original.RemoteClientName = "名字";
  original.WindowWidth = 1;
  original.WindowHeight = 2;
  original.WindowX = -3;
  original.WindowY = 4;
  original.Maximized = true;
  // The site fields are filled because empty ones are left out of the file, and the round trip
  // would then not cover them.
  original.SitePolicy = "list";
  original.AllowedSites = {"https://shop.example", "http://127.0.0.1:5173"};
  original.BlockedSites = {"https://evil.example"};

  auto text = encodeSettingsFile(original, [](std::string_view p) -> Result<std::string> { return std::string(p); });
  ASSERT_TRUE(text.ok());
  AppSettings loaded;
  // The result is an optional error, so having no value means success.
  ASSERT_FALSE(applySettingsFile(*text, loaded, plainSecret).has_value());
  EXPECT_EQ(loaded, original);
}

TEST(ApplySettingsFile, MatchesKeysIgnoringCaseAndSkipsWhatDoesNotFit) {
  AppSettings s;
  s.Language = "held";
  s.ServerPort = "1122";
  s.WindowWidth = 7;
  s.WindowHeight = 7;
  s.WindowX = 7;
  s.Maximized = true;
  // Each key probes one rule for a value of another type. The sizes 1.5 and 1e3 are skipped, the
  // latter although its value is whole, and 9223372036854775808 is one more than a signed 64-bit
  // number can hold. A skipped value leaves the field as it was, hence the 7s set above.
  const char* text = R"({
    "LANGUAGE": "de",
    "serverport": 8080,
    "windowWidth": 1.5,
    "windowHeight": 1e3,
    "windowX": 9223372036854775808,
    "windowY": -12,
    "maximized": "yes",
    "autoStart": true,
    "unknownKey": {"nested": [1, 2]},
    "remoteUser": null,
    "serverKey": "stored",
    "remoteClientName": "first",
    "REMOTECLIENTNAME": "second"
  })";
  std::vector<std::string> decodedKeys;
  // Records the keys, to show that the decoder runs for the stored secret and not for ordinary
  // texts such as language.
  ASSERT_FALSE(applySettingsFile(text, s, [&](std::string_view key, std::string_view stored) {
                 decodedKeys.emplace_back(key);
                 return "plain-of-" + std::string(stored);
               }).has_value());
  EXPECT_EQ(s.Language, "de");
  EXPECT_EQ(s.ServerPort, "8080");  // people write a port as the number it is
  EXPECT_EQ(s.WindowWidth, 7);
  EXPECT_EQ(s.WindowHeight, 7);
  EXPECT_EQ(s.WindowX, 7);
  EXPECT_EQ(s.WindowY, -12);
  // The text "yes" is no boolean, so the earlier true stays.
  EXPECT_TRUE(s.Maximized);
  EXPECT_TRUE(s.AutoStart);
  EXPECT_EQ(s.RemoteUser, "");
  EXPECT_EQ(s.ServerKey, "plain-of-stored");
  EXPECT_EQ(decodedKeys, std::vector<std::string>{"serverKey"});
  // One rule for every reader: the exact spelling wins over other spellings, wherever they stand.
  EXPECT_EQ(s.RemoteClientName, "first");
}

TEST(ApplySettingsFile, LeavesTheRecordAloneForTextThatIsNoObject) {
  // Includes a trailing comma and text after the closing brace. The last one starts with a
  // complete object, yet its language must not be applied.
  for (const char* text : {"", "{", "{\"language\": \"de\",}", "[1]", "\"text\"", "{\"language\": \"de\"} x"}) {
    AppSettings s;
    s.Language = "held";
    EXPECT_TRUE(applySettingsFile(text, s, plainSecret).has_value()) << text;
    EXPECT_EQ(s.Language, "held") << text;
  }
}

TEST(ApplySettingsFile, KeepsAStrayByteInsteadOfDroppingTheFile) {
  AppSettings s;
  // The invalid byte sits in the first value, and the port after it must still be read.
  ASSERT_FALSE(applySettingsFile("{\"language\": \"a\xff\", \"serverPort\": \"9\"}", s, plainSecret).has_value());
  EXPECT_EQ(s.ServerPort, "9");
}

TEST(LacksExactKey, LooksForTheExactSpelling) {
  // Answers true only when the text was understood and the key is not there. A null document
  // counts as an empty object, but unreadable text and arrays give false. A key with the value
  // null is present, and one in other letter case is not.
  const struct {
    const char* text;
    bool lacks;
  } cases[] = {
      {"{}", true},
      {"{\"remoteAutoConnect\": false}", false},
      {"{\"RemoteAutoConnect\": false}", true},
      {"{\"remoteAutoConnect\": null}", false},
      {"null", true},
      {"not json", false},
      {"[]", false},
  };
  for (const auto& c : cases) EXPECT_EQ(lacksExactKey(c.text, "remoteAutoConnect"), c.lacks) << c.text;
}

}  // namespace
}  // namespace tavenly

namespace tavenly {
namespace {

TEST(SiteSettings, AreWrittenOnlyWhenSetSoOlderFilesKeepTheirMeaning) {
  const auto plain = [](std::string_view p) -> Result<std::string> { return std::string(p); };
  AppSettings unset;
  auto text = encodeSettingsFile(unset, plain);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text->find("site"), std::string::npos) << *text;

  AppSettings set;
  set.AllowedSites = {"https://shop.example"};
  text = encodeSettingsFile(set, plain);
  ASSERT_TRUE(text.ok());
  // The list follows the last fixed key, one entry per line with four spaces. The closing brace
  // right after it also shows that the empty blockedSites was left out.
  EXPECT_NE(text->find("\"maximized\": false,\n  \"allowedSites\": [\n    \"https://shop.example\"\n  ]\n}"),
            std::string::npos)
      << *text;
  EXPECT_EQ(text->find("sitePolicy"), std::string::npos);
}

TEST(SiteSettings, AFileWithoutThemMeansUnsetNotUnchanged) {
  // Another process removed the last site and wrote a file without the key.
  AppSettings held;
  held.SitePolicy = "list";
  held.AllowedSites = {"https://gone.example"};
  held.BlockedSites = {"https://gone-too.example"};
  held.Language = "en";
  // The language is missing from this text too but keeps its value; the site fields are cleared
  // instead, since their absence is how an empty setting is stored.
  ASSERT_FALSE(applySettingsFile(R"({"serverPort": "1122"})", held, plainSecret).has_value());
  EXPECT_EQ(held.SitePolicy, "");
  EXPECT_TRUE(held.AllowedSites.empty());
  EXPECT_TRUE(held.BlockedSites.empty());
  EXPECT_EQ(held.Language, "en");
}

TEST(SiteSettings, AListWithAnythingButTextsIsSkippedWhole) {
  AppSettings settings;
  settings.AllowedSites = {"https://kept.example"};
  // One number among the texts discards the list, including its valid first entry. As the key is
  // present, the earlier list is kept, unlike with a missing key, which clears it.
  ASSERT_FALSE(applySettingsFile(R"({"allowedSites": ["https://a.example", 5], "blockedSites": "https://b.example"})",
                                 settings, plainSecret)
                   .has_value());
  EXPECT_EQ(settings.AllowedSites, std::vector<std::string>{"https://kept.example"});
  EXPECT_TRUE(settings.BlockedSites.empty());
}

TEST(SiteSettings, GarbageIsRefusedWithTheFieldNamed) {
  struct Case {
    std::string policy;
    std::vector<std::string> allowed;
    std::vector<std::string> blocked;
    const char* error;  // nullptr: accepted
  };
  // The policy must match in exact case or be empty, while an origin may have capitals and a
  // default port. An entry without a scheme, one with a path, and the text "null" are refused, and
  // the message names both the list and the entry.
  const Case cases[] = {
      {"", {}, {}, nullptr},
      {"ask", {"https://Shop.Example:443"}, {"http://localhost:8080"}, nullptr},
      {"sometimes", {}, {}, "sitePolicy must be \"ask\", \"list\" or \"any\""},
      {"ASK", {}, {}, "sitePolicy must be \"ask\", \"list\" or \"any\""},
      {"list", {"shop.example"}, {}, "allowedSites: not a site origin: shop.example"},
      {"list", {}, {"null"}, "blockedSites: not a site origin: null"},
      {"list", {"https://shop.example/checkout"}, {}, "allowedSites: not a site origin: https://shop.example/checkout"},
  };
  for (const auto& c : cases) {
    AppSettings settings;
    settings.SitePolicy = c.policy;
    settings.AllowedSites = c.allowed;
    settings.BlockedSites = c.blocked;
    Status checked = checkSettingsValues(settings);
    if (c.error == nullptr) {
      EXPECT_TRUE(checked.ok()) << c.policy << ": " << checked.error();
    } else {
      ASSERT_FALSE(checked.ok()) << c.policy;
      EXPECT_EQ(checked.error(), c.error);
    }
  }
}

TEST(SiteSettings, ListsAreStoredNormalisedWithoutRepeats) {
  AppSettings settings;
  settings.AllowedSites = {"https://Shop.Example:443", "https://shop.example/", "http://a.example:8080"};
  settings.BlockedSites = {"HTTP://B.example:80"};
  normaliseSiteLists(settings);
  EXPECT_EQ(settings.AllowedSites, (std::vector<std::string>{"https://shop.example", "http://a.example:8080"}));
  EXPECT_EQ(settings.BlockedSites, std::vector<std::string>{"http://b.example"});
}

}  // namespace
}  // namespace tavenly
