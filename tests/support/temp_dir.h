#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "platform/environment.h"

namespace tavenly::testing {

// A fresh folder under the system's temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Returns an environment lookup that answers from `values` only.
EnvLookup fakeEnv(std::map<std::string, std::string> values);

// Returns the whole content of a file, or an empty optional when it cannot be read.
std::optional<std::string> readFile(const std::filesystem::path& file);

}  // namespace tavenly::testing
