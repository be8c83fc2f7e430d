/*
 * Loads one language's texts from an embedded JSON file and looks them up by dotted key. A load
 * holds the lock exclusively from reading the file to replacing the table, so lookups wait for it;
 * until the first successful load, T returns the key itself.
 */
#include "settings/locales.h"

#include <boost/json/parse.hpp>
#include <mutex>

#include "common/embedded_files.h"

namespace tavenly {

LocaleTable::LocaleTable(EmbeddedFileLookup files) : files_(std::move(files)) {
  if (!files_) files_ = [](std::string_view path) { return embeddedFile(path); };
}

Status LocaleTable::load(const std::string& language) {
  std::unique_lock lock(mu_);
  constexpr std::string_view english = "locales/en.json";
  std::string_view chosen = (language == "zh-CN" || language == "zh") ? "locales/zh.json" : english;
  auto content = files_(chosen);
  // Updating chosen as well makes the error below name the English file, the last one tried.
  if (!content && chosen != english) content = files_(chosen = english);
  if (!content) return fail("locale file not found: " + std::string(chosen));

  boost::system::error_code ec;
  boost::json::value decoded = boost::json::parse(*content, ec);
  if (ec) return fail("decode locale file: " + ec.message());
  if (!decoded.is_object()) return fail("decode locale file: not an object");
  // Reached only after the checks, so a failed load leaves the earlier table in use.
  table_ = std::move(decoded.get_object());
  return {};
}

std::optional<std::string> LocaleTable::text(std::string_view key) const {
  std::shared_lock lock(mu_);
  if (!table_) return std::nullopt;
  const boost::json::object* group = &*table_;
  const boost::json::value* current = nullptr;
  size_t start = 0;
  while (true) {
    const size_t dot = key.find('.', start);
    const std::string_view part =
        key.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (group == nullptr) return std::nullopt;
    current = group->if_contains(part);
    if (current == nullptr) return std::nullopt;
    if (dot == std::string_view::npos) break;
    // For "menu.title", "menu" selects the group and "title" the text in it. A part that is no
    // object gives null here, which ends the search on the next turn.
    group = current->if_object();
    start = dot + 1;
  }
  if (!current->is_string()) return std::nullopt;
  return std::string(current->get_string());
}

LocaleTable& processLocales() {
  static LocaleTable table;
  return table;
}

Status LoadLocales(const std::string& language) { return processLocales().load(language); }

std::string T(const std::string& key) {
  auto text = processLocales().text(key);
  return text ? *text : key;
}

}  // namespace tavenly
