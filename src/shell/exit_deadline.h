#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tavenly {

// Bounds how long a stop may take. Once armed, a process whose teardown has not ended within the
// limit ends there with the status it was armed with: a worker that waits on a printer or a peer
// (a scheduler that never answers) would otherwise keep a quit, a service manager's stop or a
// session's end waiting without end. Everything the program keeps (settings, the log) is written
// through at once, so ending there loses nothing but the wait.
class ExitDeadline {
 public:
  ExitDeadline() = default;
  // Disarms and joins the waiting thread.
  ~ExitDeadline();
  ExitDeadline(const ExitDeadline&) = delete;
  ExitDeadline& operator=(const ExitDeadline&) = delete;

  // Starts the count: unless this object is destroyed within `limit`, the process ends with
  // `status` after a line on standard error. Arming it again does nothing.
  void arm(std::chrono::milliseconds limit, int status);

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool disarmed_ = false;
  std::thread waiter_;
};

}  // namespace tavenly
