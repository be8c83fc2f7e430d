#pragma once

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/log_sink.h"
#include "common/result.h"
#include "net/http_server.h"
#include "net/runtime.h"

namespace tavenly {

// Receives one shell event (its name and its JSON payload text).
using ShellEventSink = std::function<void(const std::string& name, const std::string& payloadJson)>;

// What the control service reaches; each member may be empty, in which case its route answers
// as if it did nothing (an empty log, an all-zero status, no effect).
struct ControlServiceHooks {
  std::function<void()> ensureLogDir;
  // The day's lines newest first; an empty optional when the day's log cannot be read at all.
  std::function<std::optional<std::vector<std::string>>()> readLogLines;
  std::function<void()> clearLog;
  LogSink log;
  // The controller's table of operations: the browser transport carries calls to it, and the
  // reload and forwarder routes run its "Reload", "GetRemoteForwarderStatus",
  // "ConnectRemoteForwarder" and "DisconnectRemoteForwarder". Returns an empty optional for an
  // unknown operation.
  std::function<std::optional<Result<boost::json::value>>(const std::string& operation, const boost::json::array& args)>
      callBinding;
  // Subscribes to the shell events; returns what ends the subscription.
  std::function<std::function<void()>(ShellEventSink sink)> subscribeEvents;
  // The built front end's files by path below "/ui/" ("index.html", "assets/x.js").
  std::function<std::optional<std::string_view>(std::string_view path)> uiFile;
};

// Timings of the service; tests shorten them.
struct ControlTimings {
  std::chrono::milliseconds reloadDelay{100};
  std::chrono::milliseconds statusTick{std::chrono::seconds(2)};
  std::chrono::milliseconds shutdownGrace{std::chrono::seconds(2)};
};

// The loopback control service of the main process: logs, reload, forwarder status and
// control, the browser transport of the bindings and the front end for a browser. Every request
// must carry the run's token and name this machine in its Host header.
class ControlService {
 public:
  ControlService(Runtime& runtime, ControlServiceHooks hooks, std::string token, ControlTimings timings = {});
  ~ControlService();
  ControlService(const ControlService&) = delete;
  ControlService& operator=(const ControlService&) = delete;

  // Listens on the loopback interface on a port the system chooses and serves. Fails with the
  // listener's error or "control service already running".
  Status start();

  // Stops listening and waits up to the grace time (2 s) for requests in progress and open
  // streams; past it every connection is closed at once and "context deadline exceeded" is
  // returned. Stopping a stopped service succeeds.
  Status stop();

  // Returns the port of the last successful start, 0 before one.
  uint16_t port() const;

  // Returns whether the service is serving.
  bool running() const;

 private:
  struct State;
  Runtime& runtime_;
  std::shared_ptr<State> state_;
};

}  // namespace tavenly
