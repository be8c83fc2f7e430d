/*
 * Holds clients whose site awaits an answer, with one question per site however many clients wait.
 * park adds a waiter; an answer, the timer or stop removes the question and passes it to close,
 * which calls its waiters. mu_ guards the questions and the count of waiters, while the waiters
 * and events are called without it.
 */
#include "endpoint/site_prompts.h"

#include <algorithm>

namespace tavenly {

std::optional<SiteAnswer> siteAnswerNamed(std::string_view name) {
  if (name == "allow") return SiteAnswer::allow;
  if (name == "once") return SiteAnswer::allowOnce;
  if (name == "deny") return SiteAnswer::deny;
  return std::nullopt;
}

SitePrompts::SitePrompts(boost::asio::any_io_executor executor, SitePromptLimits limits, SitePromptEvents events,
                         WaitGroup::Token work)
    : executor_(std::move(executor)), limits_(limits), events_(std::move(events)), work_(std::move(work)) {}

bool SitePrompts::park(const std::string& site, SiteWaiter waiter) {
  std::shared_ptr<boost::asio::steady_timer> timer;
  uint64_t id = 0;
  {
    std::lock_guard lock(mu_);
    // The total is checked first, for new and known sites alike. On false the waiter is never
    // called, so the caller must deal with the client.
    if (stopped_ || waiting_ >= limits_.maxWaiting) return false;
    auto found = questions_.find(site);
    if (found != questions_.end()) {
      if (found->second.waiters.size() >= limits_.maxWaitingPerSite) return false;
      // A later waiter joins the running question: it neither extends the timer nor raises
      // `opened` again.
      found->second.waiters.push_back(std::move(waiter));
      ++waiting_;
      return true;
    }
    if (questions_.size() >= limits_.maxSites) return false;
    id = nextId_++;
    timer = std::make_shared<boost::asio::steady_timer>(executor_, limits_.timeout);
    Question& question = questions_[site];
    question.id = id;
    question.timer = timer;
    question.waiters.push_back(std::move(waiter));
    ++waiting_;
    // Started and cancelled only under the lock, so an answer that comes at once cannot miss
    // it: the timer holds the prompts (and so the endpoint's work) only until it fires or is
    // cancelled.
    timer->async_wait([self = shared_from_this(), site, id](boost::system::error_code ec) {
      if (ec) return;
      // A timer that fired just before its cancel can still arrive with no error. The id keeps it
      // from closing a newer question for the same site.
      if (auto expired = self->take(site, id)) self->close(site, std::move(*expired), "timeout");
    });
  }
  if (events_.opened) events_.opened(site);
  return true;
}

// Removal under the lock makes one caller the owner of the question, so its waiters are called
// once even if an answer and the timeout coincide. An `id` of 0 matches any question for the site.
std::optional<SitePrompts::Question> SitePrompts::take(const std::string& site, uint64_t id) {
  std::lock_guard lock(mu_);
  auto found = questions_.find(site);
  if (found == questions_.end() || (id != 0 && found->second.id != id)) return std::nullopt;
  Question question = std::move(found->second);
  questions_.erase(found);
  waiting_ -= question.waiters.size();
  question.timer->cancel();
  return question;
}

void SitePrompts::close(const std::string& site, Question question, const std::string& outcome) {
  for (SiteWaiter& waiter : question.waiters) {
    if (outcome == "allow" || outcome == "once") {
      waiter.admit();
    } else if (outcome == "stop") {
      waiter.drop();
    } else {
      // Both "deny" and "timeout" end here.
      waiter.refuse();
    }
  }
  if (events_.closed) events_.closed(site, outcome);
}

bool SitePrompts::answer(const std::string& site, SiteAnswer answer) {
  auto question = take(site, 0);
  // The question has already been closed, or was never opened.
  if (!question) return false;
  const char* outcome = answer == SiteAnswer::allow ? "allow" : answer == SiteAnswer::allowOnce ? "once" : "deny";
  close(site, std::move(*question), outcome);
  return true;
}

std::vector<std::string> SitePrompts::open() const {
  std::vector<std::pair<uint64_t, std::string>> byAge;
  {
    std::lock_guard lock(mu_);
    for (const auto& [site, question] : questions_) byAge.emplace_back(question.id, site);
  }
  // The map is ordered by site name; sorting by the rising ids puts the oldest question first.
  std::sort(byAge.begin(), byAge.end());
  std::vector<std::string> sites;
  for (auto& entry : byAge) sites.push_back(std::move(entry.second));
  return sites;
}

void SitePrompts::stop() {
  std::map<std::string, Question, std::less<>> questions;
  {
    std::lock_guard lock(mu_);
    // Set under the same lock as the swap, so no later park can add a waiter that nobody would
    // call.
    stopped_ = true;
    questions.swap(questions_);
    waiting_ = 0;
    for (auto& entry : questions) entry.second.timer->cancel();
  }
  for (auto& [site, question] : questions) close(site, std::move(question), "stop");
}

}  // namespace tavenly
