#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/url/url_view.hpp>
#include <chrono>
#include <memory>
#include <string>

#include "common/result.h"
#include "forwarder/stop_channel.h"
#include "platform/environment.h"
#include "settings/remote_config.h"

namespace tavenly {

// Logs in at the cloud print server: POSTs the login body as application/json to `address`
// (http or https, through the proxy the environment names) and returns the token exactly as
// received. Blocks the calling thread, which must not be an I/O thread, for at most `limit`,
// and no longer once `stop` closes. Redirects are not followed. Fails with
// "post ADDRESS: REASON" (the address without user information; the reason is the network or
// TLS error, "timed out after 10s", "stopped" or "unsupported protocol scheme \"%s\""),
// "login failed: status %d", the body's decoding error, or "login failed: empty token".
Result<std::string> remoteLogin(const boost::asio::any_io_executor& executor, const boost::urls::url_view& address,
                                const RemoteConfig& config, const EnvLookup& env, std::chrono::milliseconds limit,
                                const std::shared_ptr<StopChannel>& stop);

}  // namespace tavenly
