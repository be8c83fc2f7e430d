#include "settings/settings_manager.h"

#include <fmt/format.h>

#include <chrono>

#include "common/text.h"
#include "logstore/event_log.h"
#include "platform/atomic_file.h"
#include "platform/config_home.h"
#include "platform/data_dir.h"
#include "platform/files.h"
#include "platform/local_time.h"
#include "platform/paths.h"
#include "platform/secret_store.h"
#include "platform/system_locale.h"
#include "settings/autostart.h"
#include "settings/client_identity.h"
#include "settings/remote_urls.h"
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

// Returns a name beside `file` for keeping an unusable settings file, one that no earlier
// kept file has.
std::filesystem::path keptFileName(const std::filesystem::path& file) {
  const std::tm local = localTime(systemNow());
  const std::string stem =
      fmt::format("{}.bad-{:04d}{:02d}{:02d}-{:02d}{:02d}{:02d}", pathToUtf8(file.filename()), local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  std::filesystem::path candidate = file.parent_path() / pathFromUtf8(stem);
  std::error_code ec;
  for (int n = 2; std::filesystem::symlink_status(candidate, ec).type() != std::filesystem::file_type::not_found; ++n) {
    candidate = file.parent_path() / pathFromUtf8(stem + "-" + std::to_string(n));
  }
  return candidate;
}

}  // namespace

std::string describeSettingsFileProblem(const SettingsFileProblem& problem) {
  const std::string file = pathToUtf8(problem.file);
  std::string text = problem.line > 0 ? fmt::format(
                                            "Settings: {} cannot be read: line {}, column {}: {}; its "
                                            "settings are not used",
                                            file, problem.line, problem.column, problem.reason)
                                      : fmt::format("Settings: {} is ignored ({})", file, problem.reason);
  if (problem.keptAs.empty()) return text + "; the next save keeps it as " + file + ".bad-<time>";
  return text + "; it was kept as " + pathToUtf8(problem.keptAs);
}

std::string defaultLanguageFor(const std::optional<std::string>& localeName) {
  if (!localeName) return "en-US";
  const std::string_view language = std::string_view(*localeName).substr(0, localeName->find_first_of("-_.@"));
  return equalsIgnoringCase(language, "zh") ? "zh-CN" : "en-US";
}

std::unique_ptr<SettingsManager> SettingsManager::NewSettingsManager(SettingsOptions options) {
  if (!options.env) options.env = processEnv;
  if (!options.dataDir) options.dataDir = [env = options.env] { return dataDirPath(env); };
  if (!options.systemLocale) options.systemLocale = [env = options.env] { return systemLocaleName(env); };
  if (!options.console) options.console = writeToStandardError;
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
  for (const auto& message : messages) {
    if (options_.log) options_.log(message);
  }
}

void SettingsManager::announce(const std::vector<std::string>& messages) const {
  for (const auto& message : messages) {
    if (options_.console) options_.console(message);
    if (options_.log) options_.log(message);
  }
}

void SettingsManager::noteProblem(std::optional<SettingsFileProblem> problem, std::vector<std::string>& reports) {
  problem_ = std::move(problem);
  if (!problem_) {
    reported_.reset();
    return;
  }
  // Every reload in the main process and every settings window reads the file again; one
  // report per fault is what a person needs to mend it.
  if (reported_ == problem_) return;
  reported_ = problem_;
  reports.push_back(describeSettingsFileProblem(*problem_));
}

std::optional<SettingsFileProblem> SettingsManager::FileProblem() const {
  std::lock_guard lock(mu);
  return problem_;
}

Status SettingsManager::keepUnusableFile(std::vector<std::string>& reports) {
  // Read again rather than trust the last Load: another process may have mended or replaced
  // the file since.
  const SmallFileRead file = readSmallRegularFile(filePath, kMaxSettingsBytes);
  std::optional<SettingsFileProblem> problem;
  if (file.content) {
    AppSettings scratch;
    const auto error =
        applySettingsFile(*file.content, scratch, [](std::string_view, std::string_view) { return std::string(); });
    if (!error) return Status();
    problem = SettingsFileProblem{filePath, error->line, error->column, error->reason, {}};
  } else if (file.refusal == ReadRefusal::missing) {
    return Status();
  } else {
    problem = SettingsFileProblem{filePath, 0, 0, file.reason, {}};
  }

  const std::filesystem::path kept = keptFileName(filePath);
  std::error_code ec;
  std::filesystem::rename(filePath, kept, ec);
  if (ec) return fail(pathToUtf8(filePath) + " cannot be read and cannot be kept aside (" + ec.message() + ")");
  problem->keptAs = kept;
  problem_ = problem;
  reported_ = problem;
  reports.push_back("Settings: the unreadable " + pathToUtf8(filePath) + " was kept as " + pathToUtf8(kept));
  return Status();
}

void SettingsManager::Load() {
  std::vector<std::string> reports;   // for the log
  std::vector<std::string> problems;  // for the log and the console
  {
    std::lock_guard lock(mu);
    const SmallFileRead file = readSmallRegularFile(filePath, kMaxSettingsBytes);
    std::optional<SettingsFileProblem> problem;
    if (const auto& text = file.content) {
      const auto error = applySettingsFile(*text, settings, [&](std::string_view key, std::string_view stored) {
        return readSecret(key, stored, reports);
      });
      if (error) {
        problem = SettingsFileProblem{filePath, error->line, error->column, error->reason, {}};
      } else if (lacksExactKey(*text, "remoteAutoConnect")) {
        settings.RemoteAutoConnect = true;
      }
    } else if (file.refusal != ReadRefusal::missing) {
      // A FIFO would hang the start and /dev/zero would fill the memory; say why it was skipped.
      problem = SettingsFileProblem{filePath, 0, 0, file.reason, {}};
    }
    noteProblem(std::move(problem), problems);
    if (settings.RemoteClientID.empty() && !settings.RemoteUser.empty()) settings.RemoteClientID = settings.RemoteUser;
    if (settings.RemoteSecretKey.empty() && !settings.RemotePassword.empty()) {
      settings.RemoteSecretKey = settings.RemotePassword;
    }
    deriveAddresses(settings);
    if (isBlank(settings.ServerPort)) settings.ServerPort = kDefaultPort;
    applyDefaultClientIdentity(settings, options_.identity);
  }
  announce(problems);
  report(reports);
}

Status SettingsManager::Save(AppSettings record) {
  // Checked as the caller sent it, so that the error names the field the person typed into.
  if (Status valid = checkSettingsValues(record); !valid) return valid;
  normaliseSiteLists(record);
  bool autoStartChanged = false;
  std::vector<std::string> reports;
  const Status written = [&]() -> Status {
    std::lock_guard lock(mu);
    mirrorOlderNames(record);
    deriveAddresses(record);
    applyDefaultClientIdentity(record, options_.identity);
    if (Status kept = keepUnusableFile(reports); !kept) return kept;

    const bool changesAutoStart = record.AutoStart != settings.AutoStart;
    settings = record;
    auto text = encodeSettingsFile(record, [&](std::string_view plain) { return protectSecret(folder_, plain); });
    if (!text) return Error{text.error()};
    autoStartChanged = changesAutoStart;
    return writeFileAtomically(filePath, *text);
  }();
  announce(reports);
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
