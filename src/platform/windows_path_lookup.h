#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavenly {

// Answers whether a path names an existing file that is not a directory.
using FileCheck = std::function<bool(const std::filesystem::path&)>;

// Returns the directories of a Windows PATH value: split at ';' (a quoted part may hold ';'),
// quotes removed, empty entries dropped, so the current folder is searched only when named.
std::vector<std::string> splitWindowsPathList(std::string_view pathValue);

// Returns the extensions of a PATHEXT value, lower-cased (".com;.exe;.bat;.cmd" when blank).
std::vector<std::string> windowsExecutableExtensions(std::string_view pathExtValue);

// Finds a program the way Windows finds a command: a name with a folder in it is checked where
// it points, a bare name in each PATH directory in order; a name that already has an extension is
// taken as it is, else each extension of `extensions` is tried. Returns the first existing file.
std::optional<std::filesystem::path> lookPathWindows(std::string_view name, const std::vector<std::string>& directories,
                                                     const std::vector<std::string>& extensions,
                                                     const FileCheck& isFile);

// Returns true when `path` names an existing entry that is not a directory.
bool fileExists(const std::filesystem::path& path);

}  // namespace tavenly
