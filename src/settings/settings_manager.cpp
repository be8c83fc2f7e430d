#include "settings/settings_manager.h"

#include <fstream>
#include <sstream>

#include "common/text.h"
#include "forwarder/remote_urls.h"
#include "platform/atomic_file.h"
#include "platform/config_home.h"
#include "platform/data_dir.h"
#include "platform/files.h"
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

std::optional<std::string> readWholeFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return content.str();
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
  std::string language = localeName->substr(0, localeName->find_first_of("-_.@"));
  for (char& c : language) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return language == "zh" ? "zh-CN" : "en-US";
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
    if (auto text = readWholeFile(filePath)) {
      applySettingsFile(*text, settings, [&](std::string_view key, std::string_view stored) {
        return readSecret(key, stored, reports);
      });
      if (lacksExactKey(*text, "remoteAutoConnect")) settings.RemoteAutoConnect = true;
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
  std::lock_guard lock(mu);
  mirrorOlderNames(record);
  deriveAddresses(record);
  applyDefaultClientIdentity(record, options_.identity);

  const bool autoStartBefore = settings.AutoStart;
  settings = record;

  auto text = encodeSettingsFile(record, [&](std::string_view plain) { return protectSecret(folder_, plain); });
  if (!text) return Error{text.error()};
  if (record.AutoStart != autoStartBefore) options_.autoStart(record.AutoStart);
  return writeFileAtomically(filePath, *text);
}

AppSettings SettingsManager::Get() const {
  std::lock_guard lock(mu);
  return settings;
}

}  // namespace tavenly
