/*
 * Checks how starting at login is switched on and off, from the command arguments and entry text
 * up to the file on disk. The text builders are compared with exact strings and need no machine
 * state. The fixture then drives setAutoStart against a temporary home folder, with the
 * environment and program path injected through AutoStartContext, so the user's own autostart
 * folder is not involved. One test goes through SettingsManager, whose autoStart callback ends in
 * the same setAutoStart call.
 */
#include "settings/autostart.h"

#include <gtest/gtest.h>

#include "settings/settings_manager.h"
#include "support/temp_dir.h"

namespace tavenly {
namespace {

using testing::fakeEnv;
using testing::readFile;
using testing::TempDir;

TEST(AutoStartRegArguments, AddsOrDeletesTheRunValue) {
  const std::string key = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  // The program path carries its own quotes inside the /d argument because it contains a space; /f
  // makes the command run without asking for confirmation.
  EXPECT_EQ(autoStartRegArguments(true, "C:\\Program Files\\Tavenly\\client.exe"),
            (std::vector<std::string>{"add", key, "/v", "TavenlyClient", "/t", "REG_SZ", "/d",
                                      "\"C:\\Program Files\\Tavenly\\client.exe\"", "/f"}));
  EXPECT_EQ(autoStartRegArguments(false, "C:\\Program Files\\Tavenly\\client.exe"),
            (std::vector<std::string>{"delete", key, "/v", "TavenlyClient", "/f"}));
}

TEST(AutoStartDesktopEntry, QuotesTheProgramPath) {
  // Two layers of escaping meet here. The quoted Exec argument puts a backslash before $,
  // backtick, quote and backslash, then the entry file's string rule doubles each backslash. One
  // backslash in the path therefore ends up as four, and % becomes %% because a single one starts
  // a field code.
  const struct {
    const char* path;
    const char* exec;
  } cases[] = {
      {"/usr/bin/brenn-tavenly", "Exec=\"/usr/bin/brenn-tavenly\"\n"},
      {"/opt/Brenn Tavenly/run", "Exec=\"/opt/Brenn Tavenly/run\"\n"},
      {"/opt/100%/run", "Exec=\"/opt/100%%/run\"\n"},
      {"/opt/$HOME/`x`/run", "Exec=\"/opt/\\\\$HOME/\\\\`x\\\\`/run\"\n"},
      {"/opt/a\"b/c\\d", "Exec=\"/opt/a\\\\\"b/c\\\\\\\\d\"\n"},
      {"/opt/line\nbreak", "Exec=\"/opt/line\\nbreak\"\n"},
  };
  for (const auto& c : cases) {
    const std::string entry = autoStartDesktopEntry(c.path);
    EXPECT_TRUE(entry.starts_with("[Desktop Entry]\nType=Application\n")) << c.path;
    EXPECT_NE(entry.find(std::string("\n") + c.exec), std::string::npos) << c.path << "\n" << entry;
  }
}

TEST(AutostartEntryPath, FollowsTheXdgConfigFolder) {
  EXPECT_EQ(autostartEntryPath(fakeEnv({{"XDG_CONFIG_HOME", "/x/cfg"}, {"HOME", "/home/u"}})),
            std::filesystem::path("/x/cfg/autostart/tavenly-client.desktop"));
  // A relative XDG_CONFIG_HOME is ignored and HOME/.config takes its place; with neither variable
  // there is no path at all.
  EXPECT_EQ(autostartEntryPath(fakeEnv({{"XDG_CONFIG_HOME", "relative"}, {"HOME", "/home/u"}})),
            std::filesystem::path("/home/u/.config/autostart/tavenly-client.desktop"));
  EXPECT_EQ(autostartEntryPath(fakeEnv({})), std::nullopt);
}

class AutoStartFileTest : public ::testing::Test {
 protected:
  AutoStartContext context() {
    return AutoStartContext{fakeEnv({{"HOME", temp.path().string()}}),
                            [] { return Result<std::filesystem::path>(std::filesystem::path("/opt/My App/brenn")); }};
  }
  TempDir temp;
  // Built from temp, so it must stay declared after it: members are initialised in declaration
  // order.
  std::filesystem::path entry = temp.path() / ".config" / "autostart" / "tavenly-client.desktop";
};

TEST_F(AutoStartFileTest, WritesAndRemovesTheDesktopEntry) {
  setAutoStart(true, context());
  EXPECT_EQ(readFile(entry), autoStartDesktopEntry("/opt/My App/brenn"));
  setAutoStart(false, context());
  EXPECT_FALSE(std::filesystem::exists(entry));
  setAutoStart(false, context());  // nothing to remove: silent
  EXPECT_FALSE(std::filesystem::exists(entry));
}

TEST_F(AutoStartFileTest, WithoutAProgramPathDoesNothing) {
  AutoStartContext noPath = context();
  noPath.executablePath = [] { return Result<std::filesystem::path>(fail("no path")); };
  setAutoStart(true, noPath);
  // Checks the folder, not just the entry: a failed path lookup must leave no empty autostart
  // directory behind.
  EXPECT_FALSE(std::filesystem::exists(entry.parent_path()));
}

TEST_F(AutoStartFileTest, SettingsSavesTouchTheEntryOnlyWhenAutoStartChanges) {
  SettingsOptions options;
  options.dataDir = [dir = temp.path() / "data"]() -> Result<std::filesystem::path> { return dir; };
  options.env = fakeEnv({{"HOME", temp.path().string()}});
  options.autoStart = [this](bool enabled) { setAutoStart(enabled, context()); };
  auto store = SettingsManager::NewSettingsManager(options);

  AppSettings s = store->Get();
  s.AutoStart = true;
  ASSERT_TRUE(store->Save(s).ok());
  ASSERT_TRUE(std::filesystem::exists(entry));

  // A save with the setting unchanged leaves the entry alone, even one removed by hand.
  std::filesystem::remove(entry);
  // AutoStart is still true here, as in the previous save, so only the port differs.
  s.ServerPort = "2000";
  ASSERT_TRUE(store->Save(s).ok());
  EXPECT_FALSE(std::filesystem::exists(entry));

  // Puts the entry back first, so that its absence below proves the save removed it.
  setAutoStart(true, context());
  s.AutoStart = false;
  ASSERT_TRUE(store->Save(s).ok());
  EXPECT_FALSE(std::filesystem::exists(entry));
}

TEST(CurrentExecutablePath, NamesThisTestProgram) {
  auto path = currentExecutablePath();
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_TRUE(path->is_absolute());
  EXPECT_EQ(path->stem(), "unit_settings");
}

}  // namespace
}  // namespace tavenly
