#include "logstore/log_store.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "platform/files.h"
#include "platform/paths.h"

namespace tavenly {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Cuts `text` to at most `limit` bytes without splitting a UTF-8 sequence.
void cutAtUtf8Boundary(std::string& text, size_t limit) {
  if (text.size() <= limit) return;
  size_t end = limit;
  // Step back over continuation bytes (10xxxxxx) to the start of the character that spans the cut.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
}

void trimTrailing(std::string& text) {
  while (!text.empty() && isSpace(text.back())) text.pop_back();
}

// Collects the lines of a log file. Leading blanks are skipped before storing, and only
// the first kMaxLineBytes (plus room to find a character boundary) of a line are kept, so a
// huge line costs no more memory than a normal one.
class LineCollector {
 public:
  explicit LineCollector(size_t maxBytes) : maxBytes_(maxBytes) {}

  void feed(const char* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
      const char c = data[i];
      if (c == '\n') {
        finishLine();
        continue;
      }
      if (current_.empty() && isSpace(c)) continue;
      if (current_.size() < maxBytes_ + 4) current_.push_back(c);
    }
  }

  std::vector<std::string> finish() && {
    finishLine();
    return std::move(lines_);
  }

 private:
  void finishLine() {
    cutAtUtf8Boundary(current_, maxBytes_);
    trimTrailing(current_);
    if (!current_.empty()) lines_.push_back(std::move(current_));
    current_.clear();
  }

  size_t maxBytes_;
  std::string current_;
  std::vector<std::string> lines_;
};

}  // namespace

LogLines collectLogLines(const std::function<Result<size_t>(char* buffer, size_t size)>& read, size_t maxLineBytes) {
  LineCollector collector(maxLineBytes);
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    Result<size_t> got = read(buffer.data(), buffer.size());
    if (!got) return LogLines{std::move(collector).finish(), fail(got.error())};
    if (*got == 0) break;
    collector.feed(buffer.data(), *got);
  }
  std::vector<std::string> lines = std::move(collector).finish();
  std::reverse(lines.begin(), lines.end());
  return LogLines{std::move(lines), {}};
}

LogStore::LogStore(DataDirResolver dataDir, Clock clock) : dataDir_(std::move(dataDir)), clock_(std::move(clock)) {}

Result<std::filesystem::path> LogStore::logDirPath() const {
  auto dir = dataDir_();
  if (!dir) return fail(dir.error());
  return *dir / "logs";
}

Result<std::filesystem::path> LogStore::logFilePath(std::optional<TimePoint> when) const {
  auto dir = logDirPath();
  if (!dir) return dir;
  const std::tm local = localTime(when.value_or(clock_()));
  return *dir / fmt::format("{:04d}{:02d}{:02d}.txt", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

void LogStore::ensureLogDir() const {
  auto dir = logDirPath();
  if (!dir) return;
  // The data directory holds settings and secrets, so it is private; the logs folder inside it
  // keeps ordinary permissions.
  if (!createPrivateDirectory(dir->parent_path())) return;
  if (!createDirectories(*dir)) return;
  if (auto file = logFilePath()) (void)LogFile::openForAppend(*file);
}

Status LogStore::appendLogLine(std::string line, std::optional<TimePoint> when) {
  auto file = logFilePath(when);
  if (!file) return fail(file.error());
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  std::lock_guard lock(logFileMu);
  // A new day, or a file someone deleted (a clear, a user): lines must land in the file that
  // readers will find under the day's name.
  if (!open_ || openPath_ != *file || open_->deleted()) {
    open_.reset();
    if (auto dir = logDirPath()) {
      (void)createPrivateDirectory(dir->parent_path());
      (void)createDirectories(*dir);
    }
    Result<LogFile> opened = LogFile::openForAppend(*file);
    if (!opened) return fail(opened.error());
    open_.emplace(std::move(*opened));
    openPath_ = *file;
  }
  return open_->append(line);
}

LogLines LogStore::readLogLines() {
  ensureLogDir();
  auto file = logFilePath();
  if (!file) return LogLines{std::nullopt, fail(file.error())};
  std::lock_guard lock(logFileMu);
  Result<LogFile> opened = LogFile::openForReading(*file);
  if (!opened) {
    // A missing day's file is an empty day.
    if (opened.errorKind() == ErrorKind::notFound) return LogLines{std::vector<std::string>{}, {}};
    return LogLines{std::nullopt, fail(opened.error())};
  }
  return collectLogLines([&](char* buffer, size_t size) { return opened->read(buffer, size); }, kMaxLineBytes);
}

void LogStore::clearLogFile() {
  auto file = logFilePath();
  if (!file) return;
  std::lock_guard lock(logFileMu);
  open_.reset();
  std::error_code ignored;
  std::filesystem::remove(*file, ignored);
}

}  // namespace tavenly
