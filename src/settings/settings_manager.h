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
#include "logstore/log_store.h"
#include "platform/environment.h"
#include "settings/app_settings.h"
#include "settings/device_id.h"

namespace tavenly {

// What a settings store is built from; every member has a working default for the program.
struct SettingsOptions {
  DataDirResolver dataDir;                                   // default: dataDirPath() of the process
  EnvLookup env;                                             // default: the process environment
  std::function<std::optional<std::string>()> systemLocale;  // default: systemLocaleName(env)
  IdentitySources identity;                                  // default: this machine
  std::function<void(bool enabled)> autoStart;               // default: setAutoStart
  LogSink log;                                               // default: reports go nowhere
  LogSink console;                                           // default: standard error
};

// Why settings.json could not be used: shown on the console, in the log and in the settings
// window, so that a person can mend the file.
struct SettingsFileProblem {
  std::filesystem::path file;
  size_t line = 0;  // 1-based position of the fault; 0 when the file could not be read at all
  size_t column = 0;
  std::string reason;
  std::filesystem::path keptAs;  // where a save moved the file aside; empty before that

  bool operator==(const SettingsFileProblem&) const = default;
};

// Returns the problem as one line for people, naming the file and, for a fault in its text,
// the line and column.
std::string describeSettingsFileProblem(const SettingsFileProblem& problem);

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
  // Never fails and never writes: a file that exists but cannot be used (invalid JSON, no
  // object, unreadable, no regular file, larger than 1 MiB) leaves the held values and becomes
  // the FileProblem, reported to the log and the console once until it changes. A protected
  // secret that cannot be decrypted reads as empty and is logged once per field.
  void Load();

  // Takes `settings` as the held record (older names mirrored, addresses derived, identity
  // applied), replaces settings.json atomically with secrets protected, and, when AutoStart
  // changed, registers start on boot after releasing the lock. A settings.json that cannot be
  // used is first renamed to "settings.json.bad-YYYYMMDD-HHMMSS" (local time), so that what a
  // person wrote is never overwritten. Fails, changing nothing, when a text field holds a
  // control character or the unusable file cannot be moved aside; fails with the protection or
  // write error, the file then left as it was while the held record already has the new values.
  Status Save(AppSettings settings);

  // Returns why settings.json could not be used at the last Load (with where a Save moved it),
  // or nothing when it was read or is absent.
  std::optional<SettingsFileProblem> FileProblem() const;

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

  // Sends messages to the log; announce sends them to the console as well.
  void report(const std::vector<std::string>& messages) const;
  void announce(const std::vector<std::string>& messages) const;

  // Records the outcome of reading the file; a problem not reported before is queued for the
  // log and the console. Called under mu.
  void noteProblem(std::optional<SettingsFileProblem> problem, std::vector<std::string>& reports);

  // Moves an unusable settings.json aside before a save replaces it. Called under mu.
  Status keepUnusableFile(std::vector<std::string>& reports);

  SettingsOptions options_;
  std::filesystem::path folder_;
  AppSettings settings;
  mutable std::mutex mu;
  std::filesystem::path filePath;
  std::set<std::string> reportedSecrets_;        // guarded by mu
  std::optional<SettingsFileProblem> problem_;   // guarded by mu
  std::optional<SettingsFileProblem> reported_;  // guarded by mu: the problem last reported
  std::mutex autoStartMu_;                       // orders start-on-boot registrations; taken before mu
};

// Returns the default language for a system locale name such as "zh_CN.UTF-8" or "zh-TW":
// "zh-CN" when its language part (before "-", "_" or ".") is "zh" in any letter case, else
// "en-US", also when there is no name.
std::string defaultLanguageFor(const std::optional<std::string>& localeName);

}  // namespace tavenly
