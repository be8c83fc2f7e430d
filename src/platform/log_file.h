#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace tavenly {

// An open log file of the platform. Opening never follows a symbolic link at the file's own
// name, so a link planted where the day's log goes cannot send lines (or reads) elsewhere.
class LogFile {
 public:
  // Opens `path` for appending, creating it (0644 on Linux) when missing. Fails with
  // "open PATH: <reason>".
  static Result<LogFile> openForAppend(const std::filesystem::path& path);

  // Opens `path` for reading. Fails with "open PATH: <reason>", kind notFound when it does not
  // exist.
  static Result<LogFile> openForReading(const std::filesystem::path& path);

  LogFile(LogFile&& other) noexcept;
  LogFile& operator=(LogFile&& other) noexcept;
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  ~LogFile();

  // Appends all of `data` in one write, so lines of several writers never interleave. Fails
  // with "write PATH: <reason>".
  Status append(std::string_view data);

  // Reads up to `size` bytes; returns 0 at the end. Fails with "read PATH: <reason>".
  Result<size_t> read(char* buffer, size_t size);

  // Returns whether the file has been deleted while open (lines written now would be lost).
  bool deleted() const;

 private:
  LogFile(intptr_t handle, std::filesystem::path path) : handle_(handle), path_(std::move(path)) {}
  void closeHandle();

  intptr_t handle_;
  std::filesystem::path path_;
};

}  // namespace tavenly
