/*
 * Keeps one background thread connected to the print server and publishes its status. A start
 * turns the settings into a RemoteConfig, ends any differing run and launches a thread that loops
 * over connectAndServeForwarder, which gets hooks for reporting back the current link and state.
 * startStopMu_ is taken before remoteMu and held through a whole start or stop; remoteMu covers
 * only short accesses to the shared fields, so the run thread can still report while a stop waits
 * for it.
 */
#include "forwarder/remote_forwarder.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <utility>

#include "common/text.h"

namespace tavenly {

struct RemoteForwarder::OwnIo {
  boost::asio::io_context context{1};
  // Keeps run() from returning while no I/O is pending. The thread is declared last because it
  // uses the context as soon as it is constructed.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{context.get_executor()};
  std::thread thread{[this] { context.run(); }};

  // Runs only after the forwarder has stopped, when every connection has been cut, so the
  // remaining handlers finish at once and the thread ends without dropping any of them.
  ~OwnIo() {
    work.reset();
    thread.join();
  }
};

RemoteConfig remoteConfigFromSettings(const RemoteSettings& settings) {
  RemoteConfig config;
  config.Server = std::string(trimSpace(settings.server));
  config.AuthURL = std::string(trimSpace(settings.authURL));
  config.WsURL = std::string(trimSpace(settings.wsURL));
  config.ClientID = firstNonEmpty({settings.clientID, settings.user});
  config.SecretKey = firstNonEmpty({settings.secretKey, settings.password});
  config.ClientName = std::string(trimSpace(settings.clientName));
  return config;
}

RemoteForwarder::RemoteForwarder(ForwarderServices services) : services_(std::move(services)) {
  if (!services_.executor) {
    ownIo_ = std::make_unique<OwnIo>();
    services_.executor = ownIo_->context.get_executor();
  }
  if (!services_.clock) services_.clock = systemNow;
  if (!services_.env) services_.env = processEnv;
  // The hooks capture this, so they are valid only while the forwarder lives; the destructor joins
  // the run thread before any member goes.
  hooks_.setConn = [this](const std::shared_ptr<WsLink>& connection) { setRemoteConn(connection); };
  hooks_.clearConn = [this](const std::shared_ptr<WsLink>& connection) { clearRemoteConn(connection); };
  hooks_.setConnected = [this](bool connected) { setRemoteConnected(connected); };
}

RemoteForwarder::~RemoteForwarder() {
  std::lock_guard serial(startStopMu_);
  stopLocked();
}

void RemoteForwarder::StartRemoteForwarderWithSettings(const RemoteSettings& settings, bool force) {
  const RemoteConfig config = remoteConfigFromSettings(settings);
  std::lock_guard serial(startStopMu_);
  // The server alone can stand in for both addresses; without it, the login and WebSocket
  // addresses must both be given.
  const bool unusable = (config.AuthURL.empty() && config.Server.empty()) ||
                        (config.WsURL.empty() && config.Server.empty()) || config.ClientID.empty() ||
                        config.SecretKey.empty();
  if ((!force && !settings.autoConnect) || unusable) {
    stopLocked();
    return;
  }
  {
    std::lock_guard lock(remoteMu);
    // remoteCfg outlives a stop, so equal settings alone do not prove a run exists; remoteStop
    // must be set too. Even force does not restart an identical run.
    if (remoteStop && config == remoteCfg) return;
  }
  // Called without remoteMu, which it locks itself. It also joins the old thread, since assigning
  // to a joinable std::thread would end the program.
  stopLocked();
  auto stop = std::make_shared<StopChannel>();
  {
    std::lock_guard lock(remoteMu);
    remoteCfg = config;
    remoteStop = stop;
  }
  remoteRun_ = std::thread([this, stop, config] { runRemoteForwarder(stop, config); });
}

void RemoteForwarder::StopRemoteForwarder() {
  std::lock_guard serial(startStopMu_);
  stopLocked();
}

void RemoteForwarder::stopLocked() {
  std::shared_ptr<StopChannel> stop;
  std::shared_ptr<WsLink> connection;
  {
    std::lock_guard lock(remoteMu);
    // Clearing remoteStop here lets a later start with the same settings launch a new run.
    stop = std::exchange(remoteStop, nullptr);
    connection = remoteConn;  // the run thread clears it
  }
  // With the signal closed first, the run thread finds it closed once its connection ends and
  // leaves without sitting out the reconnect delay.
  if (stop) stop->close();
  if (connection) connection->close();
  setRemoteConnected(false);
  // remoteMu must be free here: the run thread takes it to report its state and could otherwise
  // never end.
  if (remoteRun_.joinable()) remoteRun_.join();
}

void RemoteForwarder::runRemoteForwarder(const std::shared_ptr<StopChannel>& stop, const RemoteConfig& config) {
  for (;;) {
    Status ended = connectAndServeForwarder(services_, hooks_, stop, config);
    if (!ended) {
      setRemoteError(ended);
      if (services_.log) services_.log("Remote forwarder error: " + ended.error());
    }
    // A connection that ended without an error is also followed by the delay and a new attempt;
    // only a closed stop signal leaves the loop.
    if (stop->waitFor(services_.timing.reconnectDelay)) return;
  }
}

RemoteForwarderStatus RemoteForwarder::GetRemoteForwarderStatus() const {
  std::lock_guard lock(remoteMu);
  return remoteStatus;
}

RemoteConfig RemoteForwarder::currentConfig() const {
  std::lock_guard lock(remoteMu);
  return remoteCfg;
}

void RemoteForwarder::setRemoteConn(const std::shared_ptr<WsLink>& connection) {
  std::lock_guard lock(remoteMu);
  remoteConn = connection;
}

void RemoteForwarder::clearRemoteConn(const std::shared_ptr<WsLink>& connection) {
  std::lock_guard lock(remoteMu);
  // The comparison keeps a late clear for an old connection from dropping a newer one.
  if (remoteConn == connection) remoteConn = nullptr;
}

void RemoteForwarder::setRemoteConnected(bool connected) {
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(services_.clock().time_since_epoch()).count();
  std::lock_guard lock(remoteMu);
  remoteStatus.connected = connected;
  // Only a successful connection clears the error, so after a disconnect the status still shows
  // the last failure.
  if (connected) remoteStatus.lastError.clear();
  remoteStatus.lastChange = now;
}

void RemoteForwarder::setRemoteError(const Status& error) {
  if (error) return;
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(services_.clock().time_since_epoch()).count();
  std::lock_guard lock(remoteMu);
  remoteStatus.lastError = error.error();
  remoteStatus.lastChange = now;
}

}  // namespace tavenly
