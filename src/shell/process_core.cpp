/*
 * Claims the mode's instance before anything else is built, so a start that finds another process
 * leaves without a controller. Otherwise the controller is made on the runtime, and attachShell()
 * then gives it the shell. The destructor calls stop() itself, so an owner that never did still
 * gets the clean-up.
 */
#include "shell/process_core.h"

#include <cstdio>
#include <filesystem>
#include <utility>

#include "platform/data_dir.h"
#include "platform/paths.h"

namespace tavenly {

ProcessCore::Start ProcessCore::start(const std::string& mode, int64_t port, std::function<void()> onShowRequest) {
  Result<std::filesystem::path> dataDir = dataDirPath();
  const std::string name =
      singleInstanceNameForThisUser(instanceIdForMode(mode), dataDir ? pathToUtf8(*dataDir) : std::string());
  Result<InstanceClaim> claim = claimSingleInstance(name, std::move(onShowRequest));
  // A claim without a lock means another process holds it; a failed claim goes on below with a
  // null lock.
  if (claim && !claim->lock) return {nullptr, claim->answered};
  if (!claim) {
    std::fprintf(stderr, "Single instance lock unavailable: %s\n", claim.error().c_str());
    std::fflush(stderr);
  }
  std::unique_ptr<InstanceLock> lock = claim ? std::move(claim->lock) : nullptr;
  return {std::unique_ptr<ProcessCore>(new ProcessCore(std::move(lock), mode, port)), false};
}

ProcessCore::ProcessCore(std::unique_ptr<InstanceLock> lock, const std::string& mode, int64_t port)
    : lock_(std::move(lock)) {
  AppOptions options;
  options.bridge.runtime = &runtime_;
  app_ = App::NewApp(mode, port, std::move(options));
}

ProcessCore::~ProcessCore() {
  stop();
  // The controller's threads report to the shell and the feed, and run on the runtime.
  app_.reset();
  shell_.reset();
}

void ProcessCore::attachShell(std::unique_ptr<Shell> shell) {
  shell_ = std::move(shell);
  if (app_->GetAppMode() == "main") app_->offerBrowserTransport(feed_);
  app_->startup(*shell_);
}

void ProcessCore::stop() {
  if (stopped_) return;
  stopped_ = true;
  // Armed before Cleanup(), so that a clean-up that hangs is bounded as well.
  deadline_.arm(kStopDeadline, 0);
  app_->Cleanup();
}

}  // namespace tavenly
