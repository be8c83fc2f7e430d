#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/wait_group.h"

namespace tavenly {

// The person's answer to "may this site use your printers?".
enum class SiteAnswer {
  allow,      // admit the waiting connections; the caller remembers the site
  allowOnce,  // admit the waiting connections, remember nothing
  deny,       // refuse the waiting connections; the caller remembers the refusal
};

// Returns the answer named "allow", "once" or "deny", or nothing for any other text.
std::optional<SiteAnswer> siteAnswerNamed(std::string_view name);

// How long a question stays open and how many connections may wait on questions: a page
// opening a hundred sockets, or a client inventing origins, holds a bounded number.
struct SitePromptLimits {
  std::chrono::milliseconds timeout{std::chrono::seconds(60)};
  size_t maxWaitingPerSite = 8;
  size_t maxWaiting = 64;
  size_t maxSites = 16;  // questions open at once
};

// What a question reports, outside every lock, on any thread. Either may be empty.
struct SitePromptEvents {
  std::function<void(const std::string& site)> opened;
  // `outcome`: "allow", "once", "deny", "timeout" or "stop".
  std::function<void(const std::string& site, const std::string& outcome)> closed;
};

// One connection waiting for the answer about its site. Each member is called at most once,
// and only one of them; none may block.
struct SiteWaiter {
  std::function<void()> admit;   // greet it as an admitted client
  std::function<void()> refuse;  // close it with 1008 "Site not allowed"
  std::function<void()> drop;    // the endpoint stops: forget it (the stop closes it)
};

// The open questions about sites, one per site however many connections of it wait, each
// closed by an answer, by its time-out (which refuses its connections and remembers nothing)
// or by a stop. Time-outs are timers on `executor`: no thread sleeps on a question. Safe from
// any thread.
class SitePrompts : public std::enable_shared_from_this<SitePrompts> {
 public:
  // `work` is held while a timer may still call back.
  SitePrompts(boost::asio::any_io_executor executor, SitePromptLimits limits, SitePromptEvents events,
              WaitGroup::Token work);

  // Makes `waiter` wait for the answer about `site`, opening a question when none is open for
  // it. Returns false, keeping nothing, when the limits are reached or the prompts stopped.
  bool park(const std::string& site, SiteWaiter waiter);

  // Closes the question about `site` with `answer`: admits or refuses every waiting
  // connection. Returns false when no question about `site` is open.
  bool answer(const std::string& site, SiteAnswer answer);

  // Returns the sites asked about now, oldest question first.
  std::vector<std::string> open() const;

  // Returns how many connections wait on the open questions.
  size_t waiting() const {
    std::lock_guard lock(mu_);
    return waiting_;
  }

  // Closes every question ("stop"), dropping the waiting connections, and opens no more.
  void stop();

 private:
  struct Question {
    uint64_t id = 0;
    std::vector<SiteWaiter> waiters;
    std::shared_ptr<boost::asio::steady_timer> timer;
  };

  // Removes the question about `site` if it is question `id` (any when 0); returns it.
  std::optional<Question> take(const std::string& site, uint64_t id);
  void close(const std::string& site, Question question, const std::string& outcome);

  boost::asio::any_io_executor executor_;
  SitePromptLimits limits_;
  SitePromptEvents events_;
  WaitGroup::Token work_;
  mutable std::mutex mu_;
  std::map<std::string, Question, std::less<>> questions_;  // guarded by mu_
  size_t waiting_ = 0;                                      // guarded by mu_
  uint64_t nextId_ = 1;                                     // guarded by mu_
  bool stopped_ = false;                                    // guarded by mu_
};

}  // namespace tavenly
