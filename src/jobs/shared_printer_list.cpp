/*
 * Merges concurrent requests for the printer list into shared queries. get queues a callback and
 * posts a pool task only if none is pending or running. runQuery takes the whole queue, answers it
 * with one result and posts itself again if more callers came meanwhile.
 */
#include "jobs/shared_printer_list.h"

#include <condition_variable>
#include <optional>
#include <utility>

namespace tavenly {

SharedPrinterList::SharedPrinterList(std::function<Answer()> query, WorkerPool& pool)
    : query_(std::move(query)), pool_(pool) {}

SharedPrinterList::~SharedPrinterList() { work_.wait(); }

void SharedPrinterList::get(Callback done) {
  {
    std::lock_guard lock(mutex_);
    waiting_.push_back(std::move(done));
    if (running_) return;
    running_ = true;
  }
  // The task holds the token until it ends, which is what the destructor waits for.
  pool_.post([this, token = work_.token()] { runQuery(); });
}

// Must not be called from a callback of this object: the next query is posted only after the
// callbacks return, so the wait would not end.
SharedPrinterList::Answer SharedPrinterList::getNow() {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<Answer> answer;
  get([&](const Answer& printers) {
    std::lock_guard lock(mutex);
    answer = printers;
    // Notifying under the lock keeps getNow from returning and destroying the condition variable
    // while it is still in use.
    ready.notify_all();
  });
  std::unique_lock lock(mutex);
  ready.wait(lock, [&] { return answer.has_value(); });
  return std::move(*answer);
}

void SharedPrinterList::runQuery() {
  // Callers that arrived before the query started share it; later ones start the next one.
  std::vector<Callback> callers;
  {
    std::lock_guard lock(mutex_);
    callers.swap(waiting_);
  }
  const Answer answer = query_();
  for (auto& caller : callers) caller(answer);
  std::lock_guard lock(mutex_);
  // Checked under the lock that get takes to queue, so no callback is left behind with running_
  // already false.
  if (waiting_.empty()) {
    running_ = false;
    return;
  }
  // The new token is taken while the current task still holds its own, leaving the destructor no
  // gap between the two.
  pool_.post([this, token = work_.token()] { runQuery(); });
}

}  // namespace tavenly
