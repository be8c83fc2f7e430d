/*
 * Runs a waiter thread that sleeps until the destructor disarms it or the limit runs out, in which
 * case it ends the process.
 */
#include "shell/exit_deadline.h"

#include <cstdio>
#include <cstdlib>

#include "version.h"

namespace tavenly {

ExitDeadline::~ExitDeadline() {
  {
    std::lock_guard lock(mutex_);
    disarmed_ = true;
  }
  // Notified and joined with the mutex released: the waiter must take it again to see the flag and
  // return.
  done_.notify_all();
  if (waiter_.joinable()) waiter_.join();
}

void ExitDeadline::arm(std::chrono::milliseconds limit, int status) {
  std::lock_guard lock(mutex_);
  if (waiter_.joinable()) return;
  waiter_ = std::thread([this, limit, status] {
    std::unique_lock waiting(mutex_);
    if (done_.wait_for(waiting, limit, [this] { return disarmed_; })) return;
    std::fprintf(stderr,
                 "%s: stopping took longer than %lld ms (work still waits on a printer or a peer); ending now\n",
                 kProductName, static_cast<long long>(limit.count()));
    // _Exit runs no destructors or exit handlers, which might block again, so buffered output is
    // flushed by hand.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
  });
}

}  // namespace tavenly
