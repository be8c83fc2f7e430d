/*
 * Checks the lookup of interface texts by dotted keys such as "menu.title", and the switch between
 * English and Chinese. LocaleTable loads one language file at a time and replaces its texts only
 * when the load succeeds, so a failed load leaves the earlier ones in use. Some tests read the
 * embedded files, others inject a file lookup to provoke errors. LoadLocales and T are the
 * process-wide counterpart, where a key without a text is returned as it is.
 */
#include "settings/locales.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/json/parse.hpp>
#include <map>
#include <thread>

#include "common/embedded_files.h"

namespace tavenly {
namespace {

TEST(LocaleTable, ChoosesTheFileByExactLanguage) {
  LocaleTable table;
  // Only "zh" and "zh-CN" choose Chinese. The match respects case and blanks, so "ZH-CN" and
  // "zh-CN " load English, and still count as a success. One table serves all cases, so "zh-TW"
  // right after "zh" also shows that the Chinese texts were replaced.
  const struct {
    const char* language;
    const char* title;
  } cases[] = {{"zh-CN", "菜单"}, {"en", "Menu"},    {"zh", "菜单"}, {"zh-TW", "Menu"},
               {"ZH-CN", "Menu"}, {"en-US", "Menu"}, {"", "Menu"},   {"zh-CN ", "Menu"}};
  for (const auto& c : cases) {
    ASSERT_TRUE(table.load(c.language).ok()) << c.language;
    EXPECT_EQ(table.text("menu.title"), c.title) << c.language;
  }
}

TEST(LocaleTable, HoldsTheExactTextsOfBothLanguages) {
  const std::map<std::string, std::pair<std::string, std::string>> expected = {
      {"menu.title", {"Menu", "菜单"}},
      {"menu.settings", {"Settings", "设置"}},
      {"menu.logs", {"System Logs", "系统日志"}},
      {"menu.help", {"Help", "帮助"}},
      {"menu.quit", {"Quit", "退出"}},
      {"tray.show", {"Show Main Window", "显示主窗口"}},
      {"tray.quit", {"Quit", "退出"}},
      {"tray.title", {"Brenn-Tavenly", "Brenn-Tavenly"}},
      {"tray.tooltip", {"Brenn-Tavenly", "Brenn-Tavenly"}},
      {"window.logs", {"System Logs", "系统日志"}},
      {"window.help", {"Help - Usage Guide", "帮助 - 使用指南"}},
      {"window.settings", {"Settings", "设置"}},
      {"window.main", {"Brenn-Tavenly", "Brenn-Tavenly"}},
      {"notification.title", {"Brenn-Tavenly", "Brenn-Tavenly"}},
      {"notification.connected", {"Client connected: %s", "客户端已连接: %s"}},
  };
  LocaleTable en;
  LocaleTable zh;
  ASSERT_TRUE(en.load("en").ok());
  ASSERT_TRUE(zh.load("zh-CN").ok());
  for (const auto& [key, texts] : expected) {
    EXPECT_EQ(en.text(key), texts.first) << key;
    EXPECT_EQ(zh.text(key), texts.second) << key;
  }
}

// The two files must stay parallel: same groups and keys in the same order, 15 texts each.
TEST(LocaleFiles, HaveTheSameKeysInTheSameOrder) {
  auto keysOf = [](std::string_view path) {
    auto content = embeddedFile(path);
    // EXPECT rather than ASSERT, because a fatal assertion can only return from a function without
    // a result. The "{}" below lets a missing file continue with no keys.
    EXPECT_TRUE(content.has_value()) << path;
    EXPECT_TRUE(content && content->ends_with("}\n")) << path;
    std::vector<std::string> keys;
    // The JSON object keeps the members in file order, so comparing the two vectors also compares
    // the order.
    const auto root = boost::json::parse(content.value_or("{}")).as_object();
    for (const auto& group : root) {
      for (const auto& entry : group.value().as_object()) {
        keys.push_back(std::string(group.key()) + "." + std::string(entry.key()));
      }
    }
    return keys;
  };
  const auto en = keysOf("locales/en.json");
  EXPECT_EQ(en.size(), 15u);
  EXPECT_EQ(en, keysOf("locales/zh.json"));
  EXPECT_EQ(en.front(), "menu.title");
  EXPECT_EQ(en.back(), "notification.connected");
}

TEST(LocaleTable, AnswersOnlyForTexts) {
  LocaleTable table;
  EXPECT_EQ(table.text("window.main"), std::nullopt);  // nothing loaded yet
  ASSERT_TRUE(table.load("en-US").ok());
  // A key must name a group and a text in it, in exact case; a group alone, a deeper path or an
  // empty half finds nothing.
  for (const char* key : {"menu", "menu.title.more", "Menu.Title", "", "menu.", ".title", "nothing.here"}) {
    EXPECT_EQ(table.text(key), std::nullopt) << key;
  }
}

TEST(LocaleTable, FallsBackToEnglishAndKeepsTheTableOnErrors) {
  std::map<std::string, std::string> files{{"locales/en.json", R"({"menu": {"title": "Menu"}})"}};
  // The map is captured by reference, so each edit below is seen by the next load. The returned
  // view points into the map's own string.
  LocaleTable table([&](std::string_view path) -> std::optional<std::string_view> {
    auto it = files.find(std::string(path));
    if (it == files.end()) return std::nullopt;
    return it->second;
  });
  ASSERT_TRUE(table.load("zh-CN").ok());  // no Chinese file: English instead
  EXPECT_EQ(table.text("menu.title"), "Menu");

  // English stands in only for a missing file. One that is present but broken, or whose root is no
  // object, makes the load fail even though en.json is still there.
  files["locales/zh.json"] = "{broken";
  EXPECT_FALSE(table.load("zh").ok());
  files["locales/zh.json"] = "[]";
  EXPECT_FALSE(table.load("zh").ok());
  EXPECT_EQ(table.text("menu.title"), "Menu");

  files.clear();
  EXPECT_FALSE(table.load("en").ok());
  EXPECT_EQ(table.text("menu.title"), "Menu");
}

TEST(LocaleTable, ReadersNeverSeeAHalfReplacedTable) {
  LocaleTable table;
  ASSERT_TRUE(table.load("en").ok());
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::thread reader([&] {
    while (!stop) {
      auto title = table.text("menu.title");
      auto quit = table.text("tray.quit");
      // The two texts come from separate calls and may be in different languages, so either title
      // is accepted; only a missing or unknown text counts as wrong.
      if (!title || !quit || (*title != "Menu" && *title != "菜单")) ++wrong;
    }
  });
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(table.load(i % 2 == 0 ? "zh-CN" : "en").ok());
  // Must come before the join, since the reader loops until it sees the flag.
  stop = true;
  reader.join();
  EXPECT_EQ(wrong, 0);
}

TEST(LoadLocalesAndT, SwitchTheProcessTexts) {
  ASSERT_TRUE(LoadLocales("en-US").ok());
  const std::string before = T("tray.show");
  EXPECT_EQ(T("notification.connected"), "Client connected: %s");
  EXPECT_EQ(T("notification.connected", "10.0.0.7"), "Client connected: 10.0.0.7");
  // With no text to fill in, the argument is dropped and the key itself comes back.
  EXPECT_EQ(T("menu", "x"), "menu");
  EXPECT_EQ(T(""), "");

  ASSERT_TRUE(LoadLocales("zh").ok());
  EXPECT_EQ(T("tray.show"), "显示主窗口");
  EXPECT_EQ(T("notification.connected", std::string("客户")), "客户端已连接: 客户");
  EXPECT_EQ(before, "Show Main Window");  // texts fetched earlier keep their language
  EXPECT_EQ(T("menu.title"), "菜单");
  // The language is shared by the whole process, so later tests find English loaded here.
  ASSERT_TRUE(LoadLocales("en").ok());
  EXPECT_EQ(T("menu.title"), "Menu");
}

}  // namespace
}  // namespace tavenly
