/*
 * Resolves a program name to a file by the rules of the Windows command search. The PATH and
 * PATHEXT values are first split into lists, which lookPathWindows then combines with the name.
 * Files are tested through the FileCheck passed in, so the search itself never touches the disk;
 * fileExists is a check of that shape that does.
 */
#include "platform/windows_path_lookup.h"

#include <system_error>

#include "common/text.h"
#include "platform/paths.h"

namespace tavenly {
namespace {

std::optional<std::filesystem::path> findWithExtensions(const std::filesystem::path& file,
                                                        const std::vector<std::string>& extensions,
                                                        const FileCheck& isFile) {
  // A dot in the name is no proof of a full file name: when "tool.v2" does not exist, the loop
  // below still tries "tool.v2.exe".
  if (file.has_extension() && isFile(file)) return file;
  for (const std::string& extension : extensions) {
    std::filesystem::path candidate = file;
    // Appends the extension; replace_extension would turn "tool.v2" into "tool.exe".
    candidate += pathFromUtf8(extension);
    if (isFile(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> splitWindowsPathList(std::string_view pathValue) {
  std::vector<std::string> directories;
  std::string current;
  bool quoted = false;
  for (char c : pathValue) {
    if (c == '"') {
      // Quotes only toggle the state and are not copied, so "C:\a;b";D:\c gives C:\a;b and D:\c.
      // An unclosed quote makes the rest one entry.
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      if (!current.empty()) directories.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  // The last entry has no ';' after it to store it.
  if (!current.empty()) directories.push_back(current);
  return directories;
}

std::vector<std::string> windowsExecutableExtensions(std::string_view pathExtValue) {
  std::vector<std::string> extensions;
  for (const std::string& entry : splitWindowsPathList(pathExtValue)) {
    const size_t first = entry.find_first_not_of(" \t");
    // Skipping blank entries guarantees that front() below has a character to read.
    if (first == std::string::npos) continue;
    std::string extension = toLower(entry.substr(first, entry.find_last_not_of(" \t") - first + 1));
    // An entry " EXE " has become "exe" by now and ends up as ".exe".
    if (extension.front() != '.') extension.insert(extension.begin(), '.');
    extensions.push_back(std::move(extension));
  }
  if (extensions.empty()) extensions = {".com", ".exe", ".bat", ".cmd"};
  return extensions;
}

std::optional<std::filesystem::path> lookPathWindows(std::string_view name, const std::vector<std::string>& directories,
                                                     const std::vector<std::string>& extensions,
                                                     const FileCheck& isFile) {
  if (name.empty()) return std::nullopt;
  // A colon counts as well, so a drive-relative name such as "C:tool" skips the directory list.
  if (name.find_first_of(":\\/") != std::string_view::npos) {
    return findWithExtensions(pathFromUtf8(name), extensions, isFile);
  }
  for (const std::string& directory : directories) {
    if (auto found = findWithExtensions(pathFromUtf8(directory) / pathFromUtf8(name), extensions, isFile)) return found;
  }
  return std::nullopt;
}

bool fileExists(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  // A status that cannot be read, for instance for lack of access, counts as no file.
  return !ec && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

}  // namespace tavenly
