/*
 * Picks one of two Markdown guides by language and reads it through the caller's lookup or, when
 * none is given, from embeddedFile.
 */
#include "app/usage_guide.h"

#include "common/embedded_files.h"

namespace tavenly {

std::string usageGuideFor(const std::string& language, const EmbeddedFileLookup& files) {
  const std::string path = language == "zh-CN" ? "docs/usage_guide_zh.md" : "docs/usage_guide_en.md";
  const auto content = files ? files(path) : embeddedFile(path);
  if (!content) return "# Error\n\nFailed to load usage guide: file does not exist: " + path;
  return std::string(*content);
}

}  // namespace tavenly
