#include <fstream>
#include <sstream>

#include "platform/machine_id.h"
#include "platform/paths.h"

namespace tavenly {

Result<std::string> readFirstMachineIdFile(const std::vector<std::filesystem::path>& candidates) {
  std::string lastError = "machine id is empty";
  for (const auto& file : candidates) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      lastError = "open " + pathToUtf8(file) + ": cannot be read";
      continue;
    }
    std::ostringstream content;
    content << in.rdbuf();
    std::string text = content.str();
    // A freshly installed system may hold an empty file until its first boot completes.
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
      lastError = "machine id is empty";
      continue;
    }
    return text;
  }
  return fail(lastError);
}

}  // namespace tavenly
