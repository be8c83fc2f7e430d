/*
 * Maps the spellings a print request may use to canonical words through small tables, one per
 * option, that share a single lookup. Each canonical word is also an entry of its own table, so a
 * word that is already reduced passes through unchanged.
 */
#include "printing/option_words.h"

#include <initializer_list>
#include <utility>

#include "common/text.h"

namespace tavenly {
namespace {

using WordTable = std::initializer_list<std::pair<std::string_view, std::string_view>>;

// Scans the table for the trimmed, lower-cased input: " Long-Edge " becomes "long-edge" and gives
// "duplex" from the sides table. The table's words must therefore be lower case without outer
// blanks, or they can never match.
std::string lookUp(std::string_view input, WordTable table) {
  const std::string key = toLower(trimSpace(input));
  for (const auto& [word, canonical] : table) {
    if (key == word) return std::string(canonical);
  }
  // Callers take the empty text as "option not given", so an unknown word is not an error.
  return {};
}

}  // namespace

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
