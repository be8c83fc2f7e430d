/*
 * Runs SettingsManager against a temporary folder and checks how settings.json is read, defaulted,
 * protected and replaced. The fixture hands the manager replaceable sources (folder, environment,
 * identity) and callbacks that record start-on-boot calls, log lines and console lines. Most tests
 * write a file, open a manager, then compare Get(), the bytes on disk and the recorded calls.
 * Opening a second manager on the same folder stands for a later start or another process, so what
 * it sees must have come through the file. The tests therefore depend on order: the environment
 * and the file have to be in place before the manager is created.
 */
#include "settings/settings_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>

#include "support/temp_dir.h"

namespace tavenly {
namespace {

using testing::fakeEnv;
using testing::readFile;
using testing::TempDir;

// The client id expected from the raw id that options() supplies: 6f1e2d3c4b5a6978... comes out in
// upper case with dashes, grouped 8-4-4-4-12.
constexpr const char* kDeviceID = "6F1E2D3C-4B5A-6978-8A9B-0C1D2E3F4A5B";

// Gives the permission bits without the file type bits. A path that cannot be examined gives 0,
// which matches neither 0600 nor 0700, so a missing file fails those comparisons.
unsigned modeOf(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 0777u;
}

// The callbacks built here capture the fixture and append to its vectors, so a manager must not
// outlive the test that opened it. Managers held as locals in the test body meet this.
class SettingsStoreTest : public ::testing::Test {
 protected:
  SettingsOptions options() {
    SettingsOptions o;
    // The path is captured by value, so this source keeps the folder as it was when options() ran.
    o.dataDir = [dir = dataDir]() -> Result<std::filesystem::path> { return dir; };
    o.env = fakeEnv(env);
    // The host name source fails on purpose: the expected client name "Desk" can then come only
    // from COMPUTERNAME.
    o.identity =
        IdentitySources{[] { return Result<std::string>(std::string("6f1e2d3c4b5a69788a9b0c1d2e3f4a5b")); },
                        fakeEnv({{"COMPUTERNAME", "Desk"}}), [] { return Result<std::string>(fail("no host name")); }};
    o.autoStart = [this](bool enabled) { autoStartCalls.push_back(enabled); };
    o.log = [this](const std::string& message) { logs.push_back(message); };
    o.console = [this](const std::string& message) { console.push_back(message); };
    return o;
  }
  // Builds new options and a new manager on each call, so a second call shares nothing with the
  // first but the folder and the recording vectors.
  std::unique_ptr<SettingsManager> open() { return SettingsManager::NewSettingsManager(options()); }

  // Creates the folder first because a test may call this before any manager exists. The temporary
  // stream is closed at the end of its statement, so the text is complete on disk before the next
  // line opens it.
  void writeSettings(const std::string& text) {
    std::filesystem::create_directories(dataDir);
    std::ofstream(dataDir / "settings.json", std::ios::binary) << text;
  }
  // The marker keeps a missing file distinct from an empty one when texts are compared.
  std::string fileText() { return readFile(dataDir / "settings.json").value_or("<missing>"); }

  TempDir temp;
  // Initialised from temp, so it must stay declared after it: members are initialised in
  // declaration order. The fixture does not create this folder itself, which leaves that to the
  // manager or to writeSettings().
  std::filesystem::path dataDir = temp.path() / "data" / "Tavenly";
  std::map<std::string, std::string> env{{"LANG", "en_US.UTF-8"}};
  std::vector<bool> autoStartCalls;
  std::vector<std::string> logs;
  std::vector<std::string> console;
};

TEST_F(SettingsStoreTest, WithoutAFileHoldsTheDefaultsAndWritesNothing) {
  auto store = open();
  // Fields not set below are compared at their AppSettings initial values, so a new field with a
  // computed default has to be added here.
  AppSettings expected;
  expected.Language = "en-US";
  expected.RemoteAutoConnect = true;
  expected.ServerPort = "1122";
  expected.RemoteClientID = kDeviceID;
  expected.RemoteClientName = "Desk";
  EXPECT_EQ(store->Get(), expected);
  EXPECT_EQ(store->path(), dataDir / "settings.json");
  EXPECT_EQ(modeOf(dataDir), 0700u);
  // Counts the folder's entries. Zero means that opening left neither a settings file, nor a key,
  // nor a temporary file behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dataDir), {}), 0);
  EXPECT_TRUE(autoStartCalls.empty());
}

TEST_F(SettingsStoreTest, TakesTheDefaultLanguageFromTheLocale) {
  // An empty LC_ALL counts as unset, so LC_MESSAGES decides, and it wins over the English LANG.
  env = {{"LC_ALL", ""}, {"LC_MESSAGES", "zh_TW.UTF-8"}, {"LANG", "en_US.UTF-8"}};
  EXPECT_EQ(open()->Get().Language, "zh-CN");
  env = {{"LANG", "C"}};
  EXPECT_EQ(open()->Get().Language, "en-US");
}

TEST(DefaultLanguageFor, ChoosesChineseOnlyForChinese) {
  // The language part must be exactly "zh" in either letter case, ended by "_", "-", "." or "@" or
  // by the end of the text. That is why "zhx_CN" gives en-US although it begins with zh. A
  // missing, empty or "C" locale also gives en-US.
  const struct {
    std::optional<std::string> locale;
    const char* language;
  } cases[] = {
      {"zh_CN.UTF-8", "zh-CN"}, {"zh-TW", "zh-CN"},     {"ZH_hk", "zh-CN"},      {"zh", "zh-CN"},
      {"zh.UTF-8", "zh-CN"},    {"zh@pinyin", "zh-CN"}, {"zhx_CN", "en-US"},     {"en_US.UTF-8", "en-US"},
      {"C", "en-US"},           {"", "en-US"},          {std::nullopt, "en-US"},
  };
  for (const auto& c : cases) EXPECT_EQ(defaultLanguageFor(c.locale), c.language) << c.locale.value_or("<none>");
}

TEST_F(SettingsStoreTest, LoadFillsInWhatTheFileLacks) {
  const struct {
    const char* name;
    const char* file;
    // Each row brings its own check because the rows look at different fields.
    std::function<void(const AppSettings&)> check;
  } cases[] = {
      {"blank port", R"({"serverPort": "  "})", [](const AppSettings& s) { EXPECT_EQ(s.ServerPort, "1122"); }},
      {"port keeps its blanks", R"({"serverPort": " 8080 "})",
       [](const AppSettings& s) { EXPECT_EQ(s.ServerPort, " 8080 "); }},
      {"auto connect absent", R"({"language": "en"})", [](const AppSettings& s) { EXPECT_TRUE(s.RemoteAutoConnect); }},
      {"auto connect false", R"({"remoteAutoConnect": false})",
       [](const AppSettings& s) { EXPECT_FALSE(s.RemoteAutoConnect); }},
      {"auto connect in other letter case", R"({"RemoteAutoConnect": false})",
       [](const AppSettings& s) { EXPECT_TRUE(s.RemoteAutoConnect); }},
      {"password only", R"({"remotePassword": "pw"})",
       [](const AppSettings& s) {
         // A password given alone also fills the secret key, so both fields hold the same text
         // after loading.
         EXPECT_EQ(s.RemoteSecretKey, "pw");
         EXPECT_EQ(s.RemotePassword, "pw");
       }},
      {"user gives way to the derived id", R"({"remoteUser": "bob"})",
       [](const AppSettings& s) {
         // remoteUser is kept as it is but does not become the client id, which comes from the
         // machine's identity.
         EXPECT_EQ(s.RemoteClientID, kDeviceID);
         EXPECT_EQ(s.RemoteUser, "bob");
       }},
      {"typed client id is replaced", R"({"remoteClientId": "mine"})",
       [](const AppSettings& s) { EXPECT_EQ(s.RemoteClientID, kDeviceID); }},
      {"client name of blanks stays", R"({"remoteClientName": "   "})",
       [](const AppSettings& s) { EXPECT_EQ(s.RemoteClientName, "   "); }},
      {"server gives both addresses", R"({"remoteServer": "https://srv:9443/base?x=1"})",
       [](const AppSettings& s) {
         // The scheme picks the pair (https gives https and wss), host and port are kept, and the
         // path and query "/base?x=1" are dropped before the fixed paths are added.
         EXPECT_EQ(s.RemoteAuthURL, "https://srv:9443/api/client/login");
         EXPECT_EQ(s.RemoteWsURL, "wss://srv:9443/ws/client");
       }},
      {"one address set: nothing derived", R"({"remoteServer": "srv", "remoteWsUrl": "ws://other/x"})",
       [](const AppSettings& s) {
         // An address that was set by hand switches the derivation off for the other one too, so
         // the login address stays empty instead of pointing at a different server.
         EXPECT_EQ(s.RemoteAuthURL, "");
         EXPECT_EQ(s.RemoteWsURL, "ws://other/x");
       }},
      {"server that cannot be derived", R"({"remoteServer": "http://"})",
       [](const AppSettings& s) {
         EXPECT_EQ(s.RemoteAuthURL, "");
         EXPECT_EQ(s.RemoteWsURL, "");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeSettings(c.file);
    c.check(open()->Get());
  }
  // None of these reads may create a key, not even the one with a plain password in its file.
  EXPECT_FALSE(std::filesystem::exists(dataDir / "secret.key"));
}

TEST_F(SettingsStoreTest, LoadKeepsHeldValuesForBadTextAndMissingKeys) {
  writeSettings(R"({"language": "de", "serverPort": "8080", "remoteAutoConnect": false, "windowX": 5})");
  auto store = open();
  writeSettings("{\"language\": \"fr\",");  // cut off mid-write by another program
  store->Load();
  EXPECT_EQ(store->Get().Language, "de");
  // The broken text carries no remoteAutoConnect, yet false is still held: text that does not
  // parse changes nothing, not even the field that a readable file resets when the key is absent.
  EXPECT_FALSE(store->Get().RemoteAutoConnect);

  writeSettings(R"({"serverPort": "9090"})");
  store->Load();
  const AppSettings s = store->Get();
  EXPECT_EQ(s.Language, "de");
  EXPECT_EQ(s.ServerPort, "9090");
  EXPECT_EQ(s.WindowX, 5);
  // The exception to keeping held values: an absent remoteAutoConnect goes back to true. Held were
  // de, 8080, false and 5; a file with just port 9090 leaves de, 9090, true and 5.
  EXPECT_TRUE(s.RemoteAutoConnect);
  EXPECT_EQ(fileText(), R"({"serverPort": "9090"})");  // Load never writes
}

TEST_F(SettingsStoreTest, SaveProtectsSecretsAndWritesThePrivateFile) {
  auto store = open();
  AppSettings s = store->Get();
  s.ServerKey = "endpoint-key-<1>";
  s.RemotePassword = "cloud-password";
  s.RemoteUser = "bob";
  s.RemoteServer = "srv.example:8080";
  // An empty name asks for the default again, so "Desk" is expected after the save. A name made of
  // blanks, by contrast, is kept.
  s.RemoteClientName = "";
  ASSERT_TRUE(store->Save(s).ok());

  const std::string text = fileText();
  // The last string is "<1>" in JSON escapes, so the search also finds an end of the key that was
  // written in clear but escaped.
  for (const char* secret : {"endpoint-key", "cloud-password", "\\u003c1\\u003e"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
  EXPECT_EQ(modeOf(dataDir / "settings.json"), 0600u);
  EXPECT_EQ(modeOf(dataDir / "secret.key"), 0600u);
  EXPECT_NE(text.back(), '\n');
  // Pins the two-space indentation and the order of the first keys, not just their values.
  EXPECT_TRUE(text.starts_with("{\n  \"language\": \"en-US\",\n  \"autoStart\": false,\n"));

  const AppSettings held = store->Get();
  EXPECT_EQ(held.ServerKey, "endpoint-key-<1>");
  // Only RemotePassword was set above. Save completes the held values as loading does, so the
  // secret key, the client name and both addresses are filled in without a reload.
  EXPECT_EQ(held.RemoteSecretKey, "cloud-password");
  EXPECT_EQ(held.RemoteClientID, kDeviceID);
  EXPECT_EQ(held.RemoteUser, "bob");
  EXPECT_EQ(held.RemoteClientName, "Desk");
  // A server without a scheme is taken as http, hence http and ws here, where the https server in
  // the loading test gives https and wss.
  EXPECT_EQ(held.RemoteAuthURL, "http://srv.example:8080/api/client/login");
  EXPECT_EQ(held.RemoteWsURL, "ws://srv.example:8080/ws/client");

  EXPECT_EQ(open()->Get(), held);  // another process reads the same plain values back
  EXPECT_TRUE(logs.empty());
}

TEST_F(SettingsStoreTest, ReadsPlainSecretsOfOlderFilesAndProtectsThemOnSave) {
  writeSettings(R"({"serverKey": "k1", "remoteSecretKey": "s1", "remotePassword": "s1"})");
  auto store = open();
  EXPECT_EQ(store->Get().ServerKey, "k1");
  EXPECT_EQ(store->Get().RemoteSecretKey, "s1");
  ASSERT_TRUE(store->Save(store->Get()).ok());
  // The quotes are part of the search because two characters such as k1 could turn up by chance
  // inside an encrypted value.
  EXPECT_EQ(fileText().find("\"k1\""), std::string::npos);
  EXPECT_EQ(fileText().find("\"s1\""), std::string::npos);
  EXPECT_EQ(open()->Get().ServerKey, "k1");
}

TEST_F(SettingsStoreTest, AnUndecryptableSecretReadsAsEmptyAndIsLoggedOnce) {
  auto store = open();
  AppSettings s = store->Get();
  s.ServerKey = "endpoint-key";
  s.RemoteSecretKey = "cloud-secret";
  ASSERT_TRUE(store->Save(s).ok());

  std::string text = fileText();
  // Finds the first encrypted value after the serverKey name; adding 7 skips the prefix "enc:v1:".
  const auto at = text.find("enc:v1:", text.find("\"serverKey\"")) + 7;
  // Swaps one character for a different one in every case: an A becomes B, anything else becomes
  // A. The file stays valid JSON and the other secrets stay intact.
  text[at + 3] = text[at + 3] == 'A' ? 'B' : 'A';
  writeSettings(text);

  auto reader = open();
  // A second read of the same damaged value; together with the read on opening it must still give
  // a single log line.
  reader->Load();
  EXPECT_EQ(reader->Get().ServerKey, "");
  EXPECT_EQ(reader->Get().RemoteSecretKey, "cloud-secret");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_NE(logs[0].find("serverKey"), std::string::npos);
  // The message names the field but must not carry the encrypted text into the log.
  EXPECT_EQ(logs[0].find("enc:v1:"), std::string::npos);

  // Without the installation's key nothing can be opened; each field is reported once.
  std::filesystem::remove(dataDir / "secret.key");
  logs.clear();
  reader = open();
  reader->Load();
  EXPECT_EQ(reader->Get().ServerKey, "");
  EXPECT_EQ(reader->Get().RemoteSecretKey, "");
  EXPECT_EQ(reader->Get().RemotePassword, "");
  // One line for each of the three fields checked above, although the file was read twice. The
  // test set no password itself; the save had filled it from the secret key.
  EXPECT_EQ(logs.size(), 3u);
}

TEST_F(SettingsStoreTest, RegistersStartOnBootOnlyWhenTheSettingChanges) {
  auto store = open();
  AppSettings s = store->Get();
  // AutoStart is false both before and after this save, so no registration is expected. Of the
  // three saves, only the change from false to true makes a call.
  ASSERT_TRUE(store->Save(s).ok());
  s.AutoStart = true;
  ASSERT_TRUE(store->Save(s).ok());
  ASSERT_TRUE(store->Save(s).ok());
  EXPECT_EQ(autoStartCalls, std::vector<bool>{true});

  // This manager read true from the file, so saving true again is no change for it either. The
  // comparison is with the held value, not with a built-in default.
  auto loadedWithTrue = open();
  ASSERT_TRUE(loadedWithTrue->Save(loadedWithTrue->Get()).ok());
  EXPECT_EQ(autoStartCalls, std::vector<bool>{true});

  s.AutoStart = false;
  ASSERT_TRUE(store->Save(s).ok());
  EXPECT_EQ(autoStartCalls, (std::vector<bool>{true, false}));
}

TEST_F(SettingsStoreTest, AFailedSaveLeavesTheOldFileWhole) {
  auto store = open();
  AppSettings s = store->Get();
  s.ServerPort = "1200";
  // No secret is set yet, so this save leaves the name secret.key free for the folder that is put
  // there below.
  ASSERT_TRUE(store->Save(s).ok());
  const std::string before = fileText();

  // No key can be made: the secret must not reach the file in clear, so nothing is written.
  std::filesystem::create_directory(dataDir / "secret.key");
  s.ServerPort = "1300";
  s.ServerKey = "new-key";
  EXPECT_FALSE(store->Save(s).ok());
  EXPECT_EQ(fileText(), before);
  // The held settings take the new port even though the write failed: 1300 in memory, 1200 in the
  // file. Callers cannot take a failed save to mean that nothing changed.
  EXPECT_EQ(store->Get().ServerPort, "1300");

  // With the secret cleared, the key is no longer the obstacle. This save fails because the folder
  // is gone, and saving does not make it again.
  std::filesystem::remove_all(dataDir);
  s.ServerKey = "";
  EXPECT_FALSE(store->Save(s).ok());
}

TEST_F(SettingsStoreTest, FallsBackToTheUserConfigurationFolder) {
  // Set before options() runs, since that is where the environment is handed over.
  env["XDG_CONFIG_HOME"] = (temp.path() / "config").string();
  SettingsOptions o = options();
  o.dataDir = []() -> Result<std::filesystem::path> { return fail("failed to resolve data directory"); };
  auto store = SettingsManager::NewSettingsManager(o);
  EXPECT_EQ(store->path(), temp.path() / "config" / "Tavenly" / "settings.json");
  // The fallback folder is created on opening, just like the regular one.
  EXPECT_TRUE(std::filesystem::is_directory(temp.path() / "config" / "Tavenly"));
}

}  // namespace
}  // namespace tavenly

namespace tavenly {
namespace {

// Hostile or broken files where settings.json should be: the start neither hangs nor eats the
// memory, keeps the defaults, and says why the file was skipped.
TEST_F(SettingsStoreTest, ReadsOnlyARegularFileOfSaneSize) {
  struct Case {
    const char* name;
    // Puts the unusual entry at the given path. An ASSERT in such a function leaves only that
    // function, not the test.
    std::function<void(const std::filesystem::path&)> make;
  };
  const Case cases[] = {
      {"a FIFO", [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"a symlink to /dev/zero",
       [](const std::filesystem::path& p) { std::filesystem::create_symlink("/dev/zero", p); }},
      {"a folder", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); }},
      {"a file over 1 MiB",
       [](const std::filesystem::path& p) {
         // The filler alone is 1 MiB (1,048,576 characters), so the JSON around it takes the file
         // over the limit. The text is otherwise valid and names port 2000, so reading it would
         // show up as a port other than 1122.
         std::ofstream(p) << R"({"serverPort":"2000","language":")" << std::string(1024 * 1024, 'x') << R"("})";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the previous case's entry. A symlink is removed itself and not followed, so
    // /dev/zero is left alone.
    std::filesystem::remove_all(dataDir);
    std::filesystem::create_directories(dataDir);
    c.make(dataDir / "settings.json");
    logs.clear();
    // A FIFO without a writer would block a plain open for reading, so a missing file type check
    // would hang the test here.
    auto store = open();
    EXPECT_EQ(store->Get().ServerPort, "1122");
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_NE(logs[0].find("settings.json is ignored"), std::string::npos) << logs[0];
  }

  // A symlink to a regular file is still followed: some users keep their settings elsewhere.
  std::filesystem::remove_all(dataDir);
  std::filesystem::create_directories(dataDir);
  std::ofstream(temp.path() / "elsewhere.json") << R"({"serverPort":"2100"})";
  std::filesystem::create_symlink(temp.path() / "elsewhere.json", dataDir / "settings.json");
  EXPECT_EQ(open()->Get().ServerPort, "2100");
}

TEST_F(SettingsStoreTest, RemovesStaleTemporaryFilesOfInterruptedSaves) {
  std::filesystem::create_directories(dataDir);
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  // The two endings differ in length, so the clean-up may not rely on a fixed number of characters
  // after "tmp-".
  for (const char* name : {"settings.json.tmp-AbC123", "settings.json.tmp-xyz"}) {
    std::ofstream(dataDir / name) << "{}";
    std::filesystem::last_write_time(dataDir / name, old);
  }
  // One that is being written right now by another process, and files that are not ours.
  std::ofstream(dataDir / "settings.json.tmp-fresh1") << "{";
  // As old as the stale ones but with another file's prefix, so it shows that age alone is not
  // enough for removal.
  std::ofstream(dataDir / "other.json.tmp-123456") << "{}";
  std::filesystem::last_write_time(dataDir / "other.json.tmp-123456", old);

  // The result is dropped because the clean-up is part of opening; no load or save is needed to
  // trigger it.
  open();
  EXPECT_FALSE(std::filesystem::exists(dataDir / "settings.json.tmp-AbC123"));
  EXPECT_FALSE(std::filesystem::exists(dataDir / "settings.json.tmp-xyz"));
  EXPECT_TRUE(std::filesystem::exists(dataDir / "settings.json.tmp-fresh1"));
  EXPECT_TRUE(std::filesystem::exists(dataDir / "other.json.tmp-123456"));
}

TEST_F(SettingsStoreTest, BringsAnOpenedDataFolderBackToPrivate) {
  std::filesystem::create_directories(dataDir);
  std::filesystem::permissions(dataDir, std::filesystem::perms::all);
  open();
  EXPECT_EQ(modeOf(dataDir), 0700u);
}

// The registration runs a program on Windows; a store that held its lock meanwhile would stall
// every reader, and a registration that reads the settings would deadlock.
TEST_F(SettingsStoreTest, RegistersStartOnBootOutsideItsLock) {
  std::vector<bool> seenByRegistration;
  SettingsOptions o = options();
  // The callback needs the manager, which does not exist until after the options are made, so the
  // pointer is filled in below. This relies on creation not calling autoStart, or the callback
  // would use a null pointer.
  SettingsManager* self = nullptr;
  o.autoStart = [&](bool enabled) {
    seenByRegistration.push_back(self->Get().AutoStart);
    autoStartCalls.push_back(enabled);
  };
  auto reentrant = SettingsManager::NewSettingsManager(o);
  self = reentrant.get();
  AppSettings s = reentrant->Get();
  s.AutoStart = true;
  ASSERT_TRUE(reentrant->Save(s).ok());
  EXPECT_EQ(autoStartCalls, std::vector<bool>{true});
  // The callback already saw true, so the new value is held before the registration runs.
  EXPECT_EQ(seenByRegistration, std::vector<bool>{true});
}

// The order of a directory listing is unspecified, so callers compare a count, a lone entry or a
// set. Entries are matched by name alone, which means that a kept folder counts too.
std::vector<std::filesystem::path> keptFiles(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> kept;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().filename().string().starts_with("settings.json.bad-")) kept.push_back(entry.path());
  }
  return kept;
}

// A person's hand-edited file with one slip in it: its settings are not used, the console and
// the log say where the slip is, and the next save keeps the file before writing a new one.
TEST_F(SettingsStoreTest, AnUnreadableFileIsNamedAndKeptBeforeASaveReplacesIt) {
  // Lines and columns count from 1 and point at the character where reading stops. In the third
  // case the first object takes columns 1 to 22 and the blank is 23, giving 24. In the cut-off
  // case ü is column 24 although it is two bytes in UTF-8, so the end of the text is 25.
  const struct {
    const char* name;
    std::string text;
    size_t line;
    size_t column;
  } cases[] = {
      {"trailing comma", "{\n  \"serverPort\": \"2300\",\n  \"serverKey\": \"hand-key\",\n}", 4, 1},
      {"missing comma", "{\"language\": \"de\"\n \"serverPort\": \"2300\"}", 2, 2},
      {"text after the object", "{\"serverPort\": \"2300\"} {\"x\": 1}", 1, 24},
      {"cut off", "{\"remoteClientName\": \"Bü", 1, 25},
      {"no object", "\n  [\"2300\"]", 2, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Also clears the file kept by the previous case, so that the count of one below holds.
    std::filesystem::remove_all(dataDir);
    writeSettings(c.text);
    logs.clear();
    console.clear();
    auto store = open();
    store->Load();  // a reload finds the same fault and does not repeat it

    // Several of these texts contain port 2300 before the slip. Getting 1122 shows that nothing is
    // taken over from the part that could be read.
    EXPECT_EQ(store->Get().ServerPort, "1122");
    const auto problem = store->FileProblem();
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->file, dataDir / "settings.json");
    EXPECT_EQ(problem->line, c.line);
    EXPECT_EQ(problem->column, c.column);
    EXPECT_TRUE(problem->keptAs.empty());
    const std::string where = (dataDir / "settings.json").string() + " cannot be read: line " + std::to_string(c.line) +
                              ", column " + std::to_string(c.column);
    ASSERT_EQ(console.size(), 1u);
    EXPECT_NE(console[0].find(where), std::string::npos) << console[0];
    // Equal vectors mean that the same single message went to both places.
    EXPECT_EQ(logs, console);

    AppSettings edited = store->Get();
    edited.Language = "fr";
    ASSERT_TRUE(store->Save(edited).ok());
    const auto kept = keptFiles(dataDir);
    ASSERT_EQ(kept.size(), 1u);
    // The whole name has to match, so the first file kept at a given moment carries no extra
    // ending.
    EXPECT_TRUE(std::regex_match(kept[0].filename().string(), std::regex(R"(settings\.json\.bad-\d{8}-\d{6})")));
    EXPECT_EQ(readFile(kept[0]), c.text);
    EXPECT_NE(fileText().find("\"fr\""), std::string::npos);
    ASSERT_TRUE(store->FileProblem());
    // Saving does not clear the problem; it adds where the old file went. Only the next successful
    // Load() clears it, as checked below.
    EXPECT_EQ(store->FileProblem()->keptAs, kept[0]);
    ASSERT_EQ(console.size(), 2u);
    EXPECT_NE(console[1].find("was kept as " + kept[0].string()), std::string::npos) << console[1];

    // The new file reads; the kept one stays, and a further save keeps nothing more.
    store->Load();
    EXPECT_FALSE(store->FileProblem());
    ASSERT_TRUE(store->Save(edited).ok());
    EXPECT_EQ(keptFiles(dataDir).size(), 1u);
  }
}

TEST_F(SettingsStoreTest, KeepsEveryUnreadableFileAndNeverAMendedOne) {
  writeSettings("{\"serverPort\": \"2300\",}");
  auto store = open();
  ASSERT_TRUE(store->FileProblem());
  // The person mends the file while the window is open: the save must not move it aside.
  writeSettings(R"({"serverPort": "2400"})");
  // The manager still has the problem from opening, so the save has to look at the file as it is
  // now rather than go by what it remembers.
  ASSERT_TRUE(store->Save(store->Get()).ok());
  EXPECT_TRUE(keptFiles(dataDir).empty());

  // Two faulty files in the same second keep two names.
  for (const char* text : {"{,}", "{;}"}) {
    // There is no Load() between writing and saving, so the save itself must discover that the
    // file is faulty.
    writeSettings(text);
    ASSERT_TRUE(store->Save(store->Get()).ok());
  }
  // Contents are compared instead of names because the names depend on the clock. Had the second
  // file replaced the first, one text would be missing.
  std::set<std::string> contents;
  for (const auto& kept : keptFiles(dataDir)) contents.insert(readFile(kept).value_or(""));
  EXPECT_EQ(contents, (std::set<std::string>{"{,}", "{;}"}));

  // Something that is no file at all where settings.json belongs is kept aside too.
  std::filesystem::remove(dataDir / "settings.json");
  std::filesystem::create_directory(dataDir / "settings.json");
  // With a file inside, the folder cannot simply be dropped as an empty one.
  std::ofstream(dataDir / "settings.json" / "note.txt") << "mine";
  ASSERT_TRUE(store->Save(store->Get()).ok());
  // Two faulty texts and the folder make three.
  EXPECT_EQ(keptFiles(dataDir).size(), 3u);
  EXPECT_TRUE(std::filesystem::is_regular_file(dataDir / "settings.json"));
}

TEST_F(SettingsStoreTest, ReadsAPortWrittenAsAWholeNumber) {
  // A whole number becomes its digits, and a string is kept as typed, blanks included. A fraction
  // or a boolean falls back to 1122.
  const struct {
    const char* value;
    const char* port;
  } cases[] = {
      {"23021", "23021"}, {"\"23021\"", "23021"}, {"\" 23021 \"", " 23021 "}, {"23021.5", "1122"}, {"true", "1122"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    writeSettings(std::string(R"({"serverPort": )") + c.value + "}");
    auto store = open();
    EXPECT_EQ(store->Get().ServerPort, c.port);
    // A value of the wrong type is not a fault of the file: the text parses, so a save would not
    // keep it aside.
    EXPECT_FALSE(store->FileProblem());
  }
  writeSettings(R"({"serverPort": 23021})");
  auto store = open();
  ASSERT_TRUE(store->Save(store->Get()).ok());
  // The number comes back as a string: saving writes the port in quotes whichever form was read.
  EXPECT_NE(fileText().find(R"("serverPort": "23021")"), std::string::npos) << fileText();
}

// A name with a line break would become header lines of its own at the cloud server.
TEST_F(SettingsStoreTest, RefusesControlCharactersAndWritesNothing) {
  auto store = open();
  AppSettings good = store->Get();
  // Must be accepted: the dash is E2 80 93 in UTF-8, and 80 and 93 taken alone would look like
  // control codes. The check therefore has to go by characters, not bytes, and still refuse U+0085
  // below, which is stored as C2 85.
  good.RemoteClientName = "Büro–PC 2";
  ASSERT_TRUE(store->Save(good).ok());
  const std::string before = fileText();

  const struct {
    // A pointer to member lets one loop put the bad value into a different field for each row.
    std::string AppSettings::*field;
    // A std::string, not a C string, so the row with a zero byte keeps all six characters instead
    // of ending after "Desk".
    std::string value;
    const char* error;
  } cases[] = {
      {&AppSettings::RemoteClientName, "Desk\r\nX-Injected: yes", "remoteClientName contains a control character"},
      {&AppSettings::RemoteClientName, "Desk\tA", "remoteClientName contains a control character"},
      {&AppSettings::RemoteClientName, std::string("Desk\0A", 6), "remoteClientName contains a control character"},
      {&AppSettings::RemoteClientName, "Desk\x7f", "remoteClientName contains a control character"},
      {&AppSettings::RemoteClientName, "Desk\u0085A", "remoteClientName contains a control character"},
      {&AppSettings::ServerKey, "key\n", "serverKey contains a control character"},
      {&AppSettings::RemoteWsURL, "ws://a.test/ws\r\nX: y", "remoteWsUrl contains a control character"},
      {&AppSettings::RemoteSecretKey, "s\x1b[2J", "remoteSecretKey contains a control character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    AppSettings bad = good;
    bad.*(c.field) = c.value;
    // A valid change alongside the bad one. Language staying en-US shows that the refusal comes
    // before the held settings are touched, unlike a failed write, after which the new values are
    // held.
    bad.Language = "fr";
    const Status saved = store->Save(bad);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), c.error);
    EXPECT_EQ(fileText(), before);
    EXPECT_EQ(store->Get().Language, "en-US");
  }
}

}  // namespace
}  // namespace tavenly
