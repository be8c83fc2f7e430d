#include "printing/option_words.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

namespace tavenly {
namespace {

using WordTable = std::initializer_list<std::pair<std::string_view, std::string_view>>;

std::string lookUp(std::string_view input, WordTable table) {
  const std::string key = asciiLower(trimBlanks(input));
  for (const auto& [word, canonical] : table) {
    if (key == word) return std::string(canonical);
  }
  return {};
}

}  // namespace

std::string trimBlanks(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kBlanks);
  return std::string(text.substr(first, last - first + 1));
}

std::string asciiLower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
  return lower;
}

std::string pageSetWord(std::string_view input) { return lookUp(input, {{"odd", "odd"}, {"even", "even"}}); }

std::string scaleWord(std::string_view input) {
  return lookUp(
      input,
      {{"fit", "fit"}, {"none", "noscale"}, {"actual", "noscale"}, {"noscale", "noscale"}, {"shrink", "shrink"}});
}

std::string orientationWord(std::string_view input) {
  return lookUp(input, {{"portrait", "portrait"}, {"landscape", "landscape"}});
}

std::string sidesWord(std::string_view input) {
  return lookUp(input, {{"long", "duplex"},
                        {"duplex", "duplex"},
                        {"long-edge", "duplex"},
                        {"duplexlong", "duplex"},
                        {"short", "duplexshort"},
                        {"short-edge", "duplexshort"},
                        {"duplexshort", "duplexshort"},
                        {"simplex", "simplex"},
                        {"one-sided", "simplex"}});
}

std::string colorWord(std::string_view input) {
  return lookUp(input, {{"color", "color"},
                        {"gray", "monochrome"},
                        {"mono", "monochrome"},
                        {"grayscale", "monochrome"},
                        {"monochrome", "monochrome"}});
}

}  // namespace tavenly
