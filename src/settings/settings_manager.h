#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "common/log_sink.h"
#include "common/result.h"
#include "forwarder/device_id.h"
#include "logstore/log_store.h"
#include "platform/environment.h"
#include "settings/app_settings.h"

namespace tavenly {

// What a settings store is built from; every member has a working default for the program.
struct SettingsOptions {
  DataDirResolver dataDir;                                   // default: dataDirPath() of the process
  EnvLookup env;                                             // default: the process environment
  std::function<std::optional<std::string>()> systemLocale;  // default: systemLocaleName(env)
  IdentitySources identity;                                  // default: this machine
  std::function<void(bool enabled)> autoStart;               // default: setAutoStart
  LogSink log;                                               // default: reports go nowhere
};

// The settings file settings.json in the data directory and the record it holds. Every
// process has its own store; each sees the others' saves at its next Load, the last Save wins.
// Load, Save and Get are safe to call from any thread.
class SettingsManager {
 public:
  // Returns a store for settings.json in the data directory (falling back to the user's
  // configuration folder, then ./Tavenly), creating the folder (failures ignored), holding
  // the defaults, already loaded.
  static std::unique_ptr<SettingsManager> NewSettingsManager(SettingsOptions options = {});

  SettingsManager(const SettingsManager&) = delete;
  SettingsManager& operator=(const SettingsManager&) = delete;

  // Reads settings.json over the held record: present keys replace fields, absent ones leave
  // them; then fills in older names, derived addresses, a blank port and the client identity.
  // Never fails and never writes: an unreadable or invalid file leaves the held values; a file
  // that is no regular file or larger than 1 MiB is not read, and that is logged. A
  // protected secret that cannot be decrypted reads as empty and is logged once per field.
  void Load();

  // Takes `settings` as the held record (older names mirrored, addresses derived, identity
  // applied), replaces settings.json atomically with secrets protected, and, when AutoStart
  // changed, registers start on boot after releasing the lock. Fails with the protection or write error; the file is
  // then left as it was, while the held record already has the new values.
  Status Save(AppSettings settings);

  // Returns a copy of the held record.
  AppSettings Get() const;

  // Returns the full path of settings.json.
  const std::filesystem::path& path() const { return filePath; }

 private:
  SettingsManager(SettingsOptions options, std::filesystem::path folder, AppSettings defaults);

  // Returns the plain text of a stored secret, or empty when it cannot be decrypted; the
  // failure is queued for the log once per field.
  std::string readSecret(std::string_view key, std::string_view stored, std::vector<std::string>& reports);

  // Fills in what the file may lack; shared by Load and Save.
  void deriveAddresses(AppSettings& settings) const;

  void report(const std::vector<std::string>& messages) const;

  SettingsOptions options_;
  std::filesystem::path folder_;
  AppSettings settings;
  mutable std::mutex mu;
  std::filesystem::path filePath;
  std::set<std::string> reportedSecrets_;  // guarded by mu
  std::mutex autoStartMu_;                 // orders start-on-boot registrations; taken before mu
};

// Returns the default language for a system locale name such as "zh_CN.UTF-8" or "zh-TW":
// "zh-CN" when its language part (before "-", "_" or ".") is "zh" in any letter case, else
// "en-US", also when there is no name.
std::string defaultLanguageFor(const std::optional<std::string>& localeName);

}  // namespace tavenly
