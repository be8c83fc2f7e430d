#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/app.h"
#include "app/shell.h"
#include "control/shell_event_feed.h"
#include "net/runtime.h"
#include "platform/single_instance.h"
#include "shell/exit_deadline.h"

namespace tavenly {

// How long a stop may take once the controller's services are told to stop: their own graces
// (the control service gives requests 2 s) and the joins after them.
inline constexpr std::chrono::milliseconds kStopDeadline{std::chrono::seconds(5)};

// What every start of the program runs on, whichever shell shows it: the claim on the mode's
// instance, the runtime, the event feed, the shell and the controller. Its members stop in the
// reverse of the order they started: the controller first, then the shell it reports to, the
// feed, the runtime, and the claim last, so that a second start cannot come up beside a
// process that is still stopping.
class ProcessCore {
 public:
  // The outcome of start(): a core when this process is the first of its mode for this user
  // and data directory; otherwise none, and whether the running process answered the request
  // to show its window.
  struct Start {
    std::unique_ptr<ProcessCore> core;
    bool answered = false;
  };

  // Claims window mode `mode` (control port `port`) and, when this process is the first, makes
  // the runtime, the feed and the controller. `onShowRequest` runs on the claim's own thread each
  // time a later start of the mode asks for the window. A claim that cannot be made (no private
  // folder for it) is reported on standard error and the start goes on without it.
  static Start start(const std::string& mode, int64_t port, std::function<void()> onShowRequest);

  // stop(), then the members in reverse order.
  ~ProcessCore();
  ProcessCore(const ProcessCore&) = delete;
  ProcessCore& operator=(const ProcessCore&) = delete;

  App& app() { return *app_; }
  Runtime& runtime() { return runtime_; }
  ShellEventFeed& feed() { return feed_; }

  // Hands `shell` to the controller, owned from now on, and runs its start-up step; the main
  // process offers the browser transport first. Returns the shell for the caller's own use.
  template <class ShellType>
  ShellType& startShell(std::unique_ptr<ShellType> shell) {
    ShellType& kept = *shell;
    attachShell(std::move(shell));
    return kept;
  }

  // Stops the controller's services (endpoint, control service, forwarder, window processes) and
  // from then on bounds the rest of the teardown by kStopDeadline: past it the process ends with
  // status 0. Call it where the shell's wait ends, before the shell's own parts go; later calls
  // do nothing.
  void stop();

 private:
  ProcessCore(std::unique_ptr<InstanceLock> lock, const std::string& mode, int64_t port);
  void attachShell(std::unique_ptr<Shell> shell);

  std::unique_ptr<InstanceLock> lock_;
  ExitDeadline deadline_;  // outlives every other member: it bounds their teardown
  Runtime runtime_;
  ShellEventFeed feed_;
  std::unique_ptr<Shell> shell_;
  std::unique_ptr<App> app_;
  bool stopped_ = false;
};

}  // namespace tavenly
