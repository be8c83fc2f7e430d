#include <gtest/gtest.h>

#include <atomic>
#include <boost/json/parse.hpp>
#include <thread>

#include "settings/settings_manager.h"
#include "support/temp_dir.h"

namespace tavenly {
namespace {

using testing::fakeEnv;
using testing::readFile;
using testing::TempDir;

SettingsOptions optionsFor(const std::filesystem::path& dataDir) {
  SettingsOptions options;
  options.dataDir = [dataDir]() -> Result<std::filesystem::path> { return dataDir; };
  options.env = fakeEnv({{"LANG", "en_US.UTF-8"}});
  options.autoStart = [](bool) {};
  return options;
}

AppSettings recordOf(const std::string& tag, const std::string& port) {
  AppSettings s;
  s.Language = "en";
  s.RemoteAutoConnect = tag == "A";
  s.ServerPort = port;
  s.ServerKey = "key-" + tag;
  s.RemoteSecretKey = "secret-" + tag;
  s.RemoteServer = "srv-" + tag + ".example";
  s.RemoteClientName = "client <" + tag + ">";
  s.WindowWidth = tag == "A" ? 1111 : 2222;
  return s;
}

// True when every field that tells the two records apart comes from the same one.
bool isOneWholeRecord(const AppSettings& s) {
  for (const std::string tag : {"A", "B"}) {
    const AppSettings r = recordOf(tag, tag == "A" ? "1001" : "2002");
    if (s.ServerPort == r.ServerPort && s.ServerKey == r.ServerKey && s.RemoteSecretKey == r.RemoteSecretKey &&
        s.RemotePassword == r.RemoteSecretKey && s.RemoteServer == r.RemoteServer &&
        s.RemoteAuthURL == "http://srv-" + tag + ".example/api/client/login" &&
        s.RemoteClientName == r.RemoteClientName && s.WindowWidth == r.WindowWidth &&
        s.RemoteAutoConnect == r.RemoteAutoConnect) {
      return true;
    }
  }
  return false;
}

// Two stores (as two processes would have) save different records over and over while a
// third store keeps loading: every read sees one whole record, never a torn or empty file.
TEST(ConcurrentSaves, EveryReadSeesOneWholeRecord) {
  TempDir temp;
  const auto dataDir = temp.path() / "Tavenly";
  constexpr int kSaves = 1000;
  std::atomic<int> writersDone{0};
  std::atomic<int> failedSaves{0};

  auto writer = [&](const std::string& tag, const std::string& port) {
    auto store = SettingsManager::NewSettingsManager(optionsFor(dataDir));
    const AppSettings record = recordOf(tag, port);
    for (int i = 0; i < kSaves; ++i) {
      if (!store->Save(record).ok()) ++failedSaves;
    }
    ++writersDone;
  };

  auto reader = SettingsManager::NewSettingsManager(optionsFor(dataDir));
  std::thread a(writer, "A", "1001");
  std::thread b(writer, "B", "2002");
  int reads = 0;
  int unparsable = 0;
  int torn = 0;
  while (writersDone < 2) {
    auto text = readFile(reader->path());
    if (!text) continue;  // before the first save
    boost::system::error_code ec;
    const auto parsed = boost::json::parse(*text, ec);
    if (ec || !parsed.is_object() || parsed.as_object().size() != 18) ++unparsable;
    reader->Load();
    if (!isOneWholeRecord(reader->Get())) ++torn;
    ++reads;
  }
  a.join();
  b.join();

  EXPECT_EQ(failedSaves, 0);
  EXPECT_EQ(unparsable, 0);
  EXPECT_EQ(torn, 0);
  EXPECT_GT(reads, 0);
  EXPECT_TRUE(isOneWholeRecord(SettingsManager::NewSettingsManager(optionsFor(dataDir))->Get()));
  // No temporary file is left behind next to settings.json.
  // (secret.key holds the key of the secrets where no DPAPI protects them.)
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dataDir)) {
    if (entry.path().filename() != "secret.key") names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"settings.json"});
}

}  // namespace
}  // namespace tavenly
