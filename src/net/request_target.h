#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavenly {

// A request target ("/ws?key=K") read the way browsers send it: characters a strict URI parser
// refuses (| [ ] { } ^ \ and backtick) and stray '%' signs are taken as they are.
struct RequestTarget {
  std::string path;                                        // percent-decoded, "/ws"
  std::vector<std::pair<std::string, std::string>> query;  // decoded names and values, in order

  // Returns the first value of `name`, or nothing when the query does not have it.
  std::optional<std::string> first(std::string_view name) const;
};

// Returns the path and query of an origin-form target. The query is split at '&' and each part
// at its first '='; "%XX" with two hex digits is decoded, '+' in the query is a blank, and any
// other '%' is kept. A fragment ('#...') is dropped. Never fails.
RequestTarget parseRequestTarget(std::string_view target);

}  // namespace tavenly
