/*
 * Limits how often refusals of a site reach the log, while counting the ones left out. note looks
 * the site up in the table, clears out old entries only when a new site finds it full, and falls
 * back to one shared overflow entry if that frees no room. One mutex guards the table and the
 * overflow entry.
 */
#include "endpoint/refusal_log.h"

#include <fmt/format.h>

#include "common/log_text.h"

namespace tavenly {
namespace {

// An origin is short; a longer header is cut so that a table entry stays small.
constexpr size_t kMaxSiteBytes = 256;

std::string repeatedNote(size_t unlogged) {
  return unlogged == 0 ? std::string() : fmt::format(" ({} more since the last line)", unlogged);
}

}  // namespace

RefusalLog::RefusalLog(size_t capacity, Clock clock) : capacity_(capacity), clock_(std::move(clock)) {}

std::optional<std::string> RefusalLog::note(const std::string& site, const std::string& peer) {
  const auto now = clock_();
  // Origins that agree up to the cut share one entry.
  const std::string key(utf8Prefix(site, kMaxSiteBytes));
  std::lock_guard lock(mu_);
  auto found = sites_.find(key);
  if (found == sites_.end() && sites_.size() >= capacity_) {
    // An erased site loses its count of unlogged refusals and is logged as new next time.
    std::erase_if(sites_, [&](const auto& entry) { return now - entry.second.logged >= kInterval; });
    found = sites_.end();
  }
  if (found == sites_.end() && sites_.size() >= capacity_) {
    if (overflowLogged_ && now - overflow_.logged < kInterval) {
      ++overflow_.unlogged;
      return std::nullopt;
    }
    std::string line = fmt::format("Site not allowed: {} from {}, one of many sites refused this minute{}", key, peer,
                                   repeatedNote(overflow_.unlogged));
    overflow_ = {now, 0};
    overflowLogged_ = true;
    return line;
  }
  if (found != sites_.end()) {
    if (now - found->second.logged < kInterval) {
      ++found->second.unlogged;
      return std::nullopt;
    }
    std::string line = fmt::format("Site not allowed: {} from {}{}", key, peer, repeatedNote(found->second.unlogged));
    // Starts a new interval. With a line at 0 s and refusals at 10 s and 20 s, one at 60 s logs
    // "(2 more since the last line)".
    found->second = {now, 0};
    return line;
  }
  sites_.emplace(key, Entry{now, 0});
  return fmt::format("Site not allowed: {} from {}", key, peer);
}

size_t RefusalLog::size() const {
  std::lock_guard lock(mu_);
  return sites_.size();
}

}  // namespace tavenly
