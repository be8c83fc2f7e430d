#include "settings/settings_manager.h"

#include <chrono>

#include "common/text.h"
#include "forwarder/remote_urls.h"
#include "platform/atomic_file.h"
#include "platform/config_home.h"
#include "platform/data_dir.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/secret_store.h"
#include "platform/system_locale.h"
#include "settings/autostart.h"
#include "settings/client_identity.h"
#include "settings/settings_file.h"

namespace tavenly {
namespace {

constexpr const char* kFolderName = "Tavenly";
constexpr const char* kFileName = "settings.json";
constexpr const char* kDefaultPort = "1122";

// Far above any real settings file; a larger one is no settings file of ours.
constexpr size_t kMaxSettingsBytes = 1024 * 1024;
// A save takes milliseconds; a temporary file this old was left by a save that was cut off.
constexpr auto kStaleTempAge = std::chrono::minutes(1);

// Removes temporary files of saves that never finished (the program was killed between
// creating and renaming them); recent ones may belong to another process saving right now.
void removeStaleTempFiles(const std::filesystem::path& folder) {
  const std::string prefix = std::string(kFileName) + ".tmp-";
  std::error_code ec;
  const auto now = std::filesystem::file_time_type::clock::now();
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    std::error_code entryError;
    if (!entry.is_regular_file(entryError) || entry.is_symlink(entryError)) continue;
    const auto modified = entry.last_write_time(entryError);
    if (entryError || now - modified < kStaleTempAge) continue;
    std::filesystem::remove(entry.path(), entryError);
  }
}

std::filesystem::path settingsFolder(const SettingsOptions& options) {
  if (auto dir = options.dataDir()) return *dir;
  if (auto config = userConfigHome(options.env)) return *config / kFolderName;
  return kFolderName;
}

// The settings window writes each pair under one of its two names; both must stay in step.
void mirrorOlderNames(AppSettings& settings) {
  if (settings.RemoteClientID.empty() && !settings.RemoteUser.empty()) settings.RemoteClientID = settings.RemoteUser;
  if (settings.RemoteUser.empty() && !settings.RemoteClientID.empty()) settings.RemoteUser = settings.RemoteClientID;
  if (settings.RemoteSecretKey.empty() && !settings.RemotePassword.empty()) {
    settings.RemoteSecretKey = settings.RemotePassword;
  }
  if (settings.RemotePassword.empty() && !settings.RemoteSecretKey.empty()) {
    settings.RemotePassword = settings.RemoteSecretKey;
  }
}

}  // namespace

std::string defaultLanguageFor(const std::optional<std::string>& localeName) {
  if (!localeName) return "en-US";
  const std::string_view language = std::string_view(*localeName).substr(0, localeName->find_first_of("-_.@"));
  return equalsIgnoringCase(language, "zh") ? "zh-CN" : "en-US";
}

std::unique_ptr<SettingsManager> SettingsManager::NewSettingsManager(SettingsOptions options) {
  if (!options.env) options.env = processEnv;
  if (!options.dataDir) options.dataDir = [env = options.env] { return dataDirPath(env); };
  if (!options.systemLocale) options.systemLocale = [env = options.env] { return systemLocaleName(env); };
  if (!options.autoStart) {
    options.autoStart = [env = options.env](bool enabled) { setAutoStart(enabled, AutoStartContext{env}); };
  }

  std::filesystem::path folder = settingsFolder(options);
  // A folder that cannot be created shows up as the first Save's error.
  (void)createPrivateDirectory(folder);
  removeStaleTempFiles(folder);

  AppSettings defaults;
  defaults.Language = defaultLanguageFor(options.systemLocale());
  defaults.RemoteAutoConnect = true;
  defaults.ServerPort = kDefaultPort;

  std::unique_ptr<SettingsManager> store(new SettingsManager(std::move(options), std::move(folder), defaults));
  store->Load();
  return store;
}

SettingsManager::SettingsManager(SettingsOptions options, std::filesystem::path folder, AppSettings defaults)
    : options_(std::move(options)),
      folder_(std::move(folder)),
      settings(std::move(defaults)),
      filePath(folder_ / kFileName) {}

std::string SettingsManager::readSecret(std::string_view key, std::string_view stored,
                                        std::vector<std::string>& reports) {
  auto plain = unprotectSecret(folder_, stored);
  if (plain) return std::move(*plain);
  // Every reload would repeat the same complaint; once per field is enough to act on.
  if (reportedSecrets_.insert(std::string(key)).second) {
    reports.push_back("Settings: the saved " + std::string(key) + " cannot be decrypted (" + plain.error() +
                      "); it reads as empty until it is saved again");
  }
  return {};
}

void SettingsManager::deriveAddresses(AppSettings& record) const {
  if (!record.RemoteAuthURL.empty() || !record.RemoteWsURL.empty() || record.RemoteServer.empty()) return;
  if (auto urls = buildRemoteURLs(record.RemoteServer)) {
    record.RemoteAuthURL = std::string(urls->auth.buffer());
    record.RemoteWsURL = std::string(urls->ws.buffer());
  }
}

void SettingsManager::report(const std::vector<std::string>& messages) const {
  if (!options_.log) return;
  for (const auto& message : messages) options_.log(message);
}

void SettingsManager::Load() {
  std::vector<std::string> reports;
  {
    std::lock_guard lock(mu);
    const SmallFileRead file = readSmallRegularFile(filePath, kMaxSettingsBytes);
    if (const auto& text = file.content) {
      applySettingsFile(*text, settings, [&](std::string_view key, std::string_view stored) {
        return readSecret(key, stored, reports);
      });
      if (lacksExactKey(*text, "remoteAutoConnect")) settings.RemoteAutoConnect = true;
    } else if (file.refusal == ReadRefusal::notRegular || file.refusal == ReadRefusal::tooLarge) {
      // A FIFO would hang the start and /dev/zero would fill the memory; say why it was skipped.
      reports.push_back("Settings: " + pathToUtf8(filePath) + " is ignored (" + file.reason + ")");
    }
    if (settings.RemoteClientID.empty() && !settings.RemoteUser.empty()) settings.RemoteClientID = settings.RemoteUser;
    if (settings.RemoteSecretKey.empty() && !settings.RemotePassword.empty()) {
      settings.RemoteSecretKey = settings.RemotePassword;
    }
    deriveAddresses(settings);
    if (isBlank(settings.ServerPort)) settings.ServerPort = kDefaultPort;
    applyDefaultClientIdentity(settings, options_.identity);
  }
  report(reports);
}

Status SettingsManager::Save(AppSettings record) {
  bool autoStartChanged = false;
  Status written;
  {
    std::lock_guard lock(mu);
    mirrorOlderNames(record);
    deriveAddresses(record);
    applyDefaultClientIdentity(record, options_.identity);

    autoStartChanged = record.AutoStart != settings.AutoStart;
    settings = record;

    auto text = encodeSettingsFile(record, [&](std::string_view plain) { return protectSecret(folder_, plain); });
    if (!text) return Error{text.error()};
    written = writeFileAtomically(filePath, *text);
  }
  // The registration runs a program (reg.exe on Windows), so it runs outside the lock that
  // every Get waits for. Two saves racing here both apply the value held last, in turn.
  if (autoStartChanged) {
    std::lock_guard order(autoStartMu_);
    options_.autoStart(Get().AutoStart);
  }
  return written;
}

AppSettings SettingsManager::Get() const {
  std::lock_guard lock(mu);
  return settings;
}

}  // namespace tavenly
