#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/result.h"
#include "forwarder/connect_and_serve.h"
#include "forwarder/forwarder_services.h"
#include "forwarder/forwarder_status.h"
#include "forwarder/stop_channel.h"
#include "forwarder/ws_link.h"
#include "settings/remote_config.h"

namespace tavenly {

// The settings the forwarder starts from (the remote fields of the settings record).
struct RemoteSettings {
  bool autoConnect = false;
  std::string server;
  std::string authURL;
  std::string wsURL;
  std::string user;      // older name of clientID
  std::string password;  // older name of secretKey
  std::string clientID;
  std::string secretKey;
  std::string clientName;
};

// Returns the configuration of `settings`: every field trimmed, the client ID the first of
// clientID and user that is not blank, the secret key likewise of secretKey and password.
RemoteConfig remoteConfigFromSettings(const RemoteSettings& settings);

// The client of the cloud print server: one run thread that connects, serves the connection
// and connects again 3 seconds after every end, until it is stopped. Starts and stops are
// serialised, so at most one run exists. All members are safe to call from any thread except
// an I/O thread of the executor it was given.
class RemoteForwarder {
 public:
  explicit RemoteForwarder(ForwarderServices services);
  ~RemoteForwarder();  // stops the run and joins every thread it started
  RemoteForwarder(const RemoteForwarder&) = delete;
  RemoteForwarder& operator=(const RemoteForwarder&) = delete;

  // Starts, restarts or stops the forwarder to match `settings`: stops it (silently) when
  // neither `force` nor autoConnect asks for it or when the login or WebSocket address, the
  // client ID or the secret key is missing; leaves a run with the same configuration alone;
  // otherwise stops any run and starts a new one. Never fails; failures of the run show in
  // the status and the log.
  void StartRemoteForwarderWithSettings(const RemoteSettings& settings, bool force);

  // The same as StartRemoteForwarderWithSettings(settings, false).
  void ConfigureRemoteForwarder(const RemoteSettings& settings) { StartRemoteForwarderWithSettings(settings, false); }

  // Stops the run: closes its stop signal and its connection (no closing handshake), marks
  // the status disconnected (also when nothing ran), and returns when the run thread has
  // ended. A login or a dial in progress is cut at once; a print in progress runs to its end.
  void StopRemoteForwarder();

  // Returns a copy of the status.
  RemoteForwarderStatus GetRemoteForwarderStatus() const;

  // Returns the configuration of the latest start (it remains after a stop).
  RemoteConfig currentConfig() const;

  // Status setters used by the connection and the run thread.
  void setRemoteConn(const std::shared_ptr<WsLink>& connection);
  void clearRemoteConn(const std::shared_ptr<WsLink>& connection);
  void setRemoteConnected(bool connected);
  void setRemoteError(const Status& error);

 private:
  void runRemoteForwarder(const std::shared_ptr<StopChannel>& stop, const RemoteConfig& config);
  void stopLocked();  // StopRemoteForwarder with startStopMu_ held

  // Runs the I/O when the owner hands no executor.
  struct OwnIo;
  std::unique_ptr<OwnIo> ownIo_;
  ForwarderServices services_;
  ConnectionHooks hooks_;

  std::mutex startStopMu_;  // serialises starts and stops; guards remoteRun_
  std::thread remoteRun_;   // the run thread, joined by the stop that ends it

  mutable std::mutex remoteMu;  // guards the four fields below; never held while waiting
  std::shared_ptr<StopChannel> remoteStop;
  RemoteConfig remoteCfg;
  std::shared_ptr<WsLink> remoteConn;
  RemoteForwarderStatus remoteStatus;
};

}  // namespace tavenly
