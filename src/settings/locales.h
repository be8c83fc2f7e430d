#pragma once

#include <fmt/printf.h>
#include <boost/json/object.hpp>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tavenly {

// Reads an embedded file by its path; injected where tests need other locale files.
using EmbeddedFileLookup = std::function<std::optional<std::string_view>(std::string_view path)>;

// The texts of the native user interface (window titles, menu, tray) in one language, looked
// up by dotted keys such as "menu.title". Safe to use from any thread: lookups run side by
// side and never see a half-replaced table.
class LocaleTable {
 public:
  explicit LocaleTable(EmbeddedFileLookup files = nullptr);

  // Loads "locales/zh.json" for exactly "zh-CN" or "zh" (letter case counts), else
  // "locales/en.json"; a missing Chinese file falls back to English. Fails when no file can be
  // read or its content is no JSON object; the table in use then stays.
  Status load(const std::string& language);

  // Returns the text at `key`, or an empty optional when nothing is loaded, a part of the key
  // is absent, or the key names a group rather than a text.
  std::optional<std::string> text(std::string_view key) const;

 private:
  EmbeddedFileLookup files_;
  mutable std::shared_mutex mu_;
  std::optional<boost::json::object> table_;
};

// The process's locale table, used by LoadLocales and T.
LocaleTable& processLocales();

// Loads the process's locale table for `language` (see LocaleTable::load). Fails with the
// reading or decoding error; callers may ignore it, the previous texts then stay.
Status LoadLocales(const std::string& language);

// Returns the text at `key` in the process's table, unchanged (a "%s" stays), or `key` itself
// when there is no such text.
std::string T(const std::string& key);

// Returns the text at `key` used as a printf-style format with `args` (%s inserts a text), or
// `key` itself when there is no such text. A format that does not fit the arguments gives the
// text unformatted.
template <class Arg, class... Args>
std::string T(const std::string& key, const Arg& arg, const Args&... args) {
  auto format = processLocales().text(key);
  if (!format) return key;
  try {
    return fmt::sprintf(*format, arg, args...);
  } catch (const fmt::format_error&) {
    return *format;
  }
}

}  // namespace tavenly
