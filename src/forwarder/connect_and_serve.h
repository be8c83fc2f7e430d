#pragma once

#include <functional>
#include <memory>

#include "common/result.h"
#include "forwarder/forwarder_services.h"
#include "forwarder/stop_channel.h"
#include "forwarder/ws_link.h"
#include "settings/remote_config.h"

namespace tavenly {

// How one connection reports its progress to the forwarder's status.
struct ConnectionHooks {
  std::function<void(const std::shared_ptr<WsLink>&)> setConn;
  std::function<void(const std::shared_ptr<WsLink>&)> clearConn;
  std::function<void(bool connected)> setConnected;
};

// Builds one "report_printers" message from the printer list and each printer's capabilities
// (an empty object, and the log line "Get printer capabilities failed: %s: %v", when reading
// them fails) and writes it on `link`. Fails with the printer list's error (nothing is sent)
// or the write's error.
Status reportPrinters(WsLink& link, const ForwarderServices& services);

// Makes one connection attempt with `config` and, when it succeeds, serves the connection
// until it ends: login, WebSocket, printer reports, pings, print tasks one at a time.
// Returns success only when it ended because `stop` closed (a stop during the login or the
// dial cuts it at once); otherwise fails with the error that ended it: an address error, the
// login's error, "ws connect failed: %v", a read error or an invalid message.
Status connectAndServeForwarder(const ForwarderServices& services, const ConnectionHooks& hooks,
                                const std::shared_ptr<StopChannel>& stop, const RemoteConfig& config);

}  // namespace tavenly
