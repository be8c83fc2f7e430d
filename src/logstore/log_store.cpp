#include "logstore/log_store.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <fstream>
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

LogStore::LogStore(DataDirResolver dataDir, Clock clock) : dataDir_(std::move(dataDir)), clock_(std::move(clock)) {}

Result<std::filesystem::path> LogStore::logDirPath() const {
  auto dir = dataDir_();
  if (!dir) return fail(dir.error());
  return *dir / "logs";
}

Result<std::filesystem::path> LogStore::logFilePath() const {
  auto dir = logDirPath();
  if (!dir) return dir;
  const std::tm local = localTime(clock_());
  return *dir / fmt::format("{:04d}{:02d}{:02d}.txt", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

void LogStore::ensureLogDir() const {
  auto dir = logDirPath();
  if (!dir) return;
  // The data directory holds settings and secrets, so it is private; the logs folder inside it
  // keeps ordinary permissions.
  if (!createPrivateDirectory(dir->parent_path())) return;
  if (!createDirectories(*dir)) return;
  if (auto file = logFilePath()) touchFile(*file);
}

Status LogStore::appendLogLine(std::string line) {
  ensureLogDir();
  auto file = logFilePath();
  if (!file) return fail(file.error());
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  std::lock_guard lock(logFileMu);
  return appendToFile(*file, line);
}

Result<std::vector<std::string>> LogStore::readLogLines() {
  ensureLogDir();
  auto file = logFilePath();
  if (!file) return fail(file.error());
  std::lock_guard lock(logFileMu);
  // A missing day's file is an empty day; a missing folder is a failure to report.
  std::error_code ec;
  if (!std::filesystem::is_directory(file->parent_path(), ec)) {
    return fail("open " + pathToUtf8(*file) + ": log directory is not available");
  }
  if (!std::filesystem::exists(*file, ec) && !ec) return std::vector<std::string>{};
  std::ifstream in(*file, std::ios::binary);
  if (!in) return fail("open " + pathToUtf8(*file) + ": cannot read");
  LineCollector collector(kMaxLineBytes);
  std::array<char, 64 * 1024> buffer{};
  while (in) {
    in.read(buffer.data(), buffer.size());
    collector.feed(buffer.data(), static_cast<size_t>(in.gcount()));
  }
  if (in.bad()) return fail("read " + pathToUtf8(*file) + ": input error");
  std::vector<std::string> lines = std::move(collector).finish();
  std::reverse(lines.begin(), lines.end());
  return lines;
}

void LogStore::clearLogFile() {
  auto file = logFilePath();
  if (!file) return;
  std::lock_guard lock(logFileMu);
  std::error_code ignored;
  std::filesystem::remove(*file, ignored);
}

}  // namespace tavenly
