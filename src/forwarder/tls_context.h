#pragma once

#include <boost/asio/ssl/context.hpp>
#include <boost/system/error_code.hpp>
#include <memory>
#include <string>

#include "common/result.h"

namespace tavenly {

// Returns a TLS client context that trusts the system's certificates (OpenSSL's default
// paths, so SSL_CERT_FILE and SSL_CERT_DIR apply) and verifies the peer's chain. Made afresh
// for every attempt so a changed trust store counts at the next one. Fails with
// "tls setup failed: %s".
Result<std::shared_ptr<boost::asio::ssl::context>> makeTlsClientContext();

// Returns the text of a failed TLS handshake; when the certificate did not verify, it says so
// with OpenSSL's reason ("certificate verify failed: self-signed certificate").
std::string tlsHandshakeErrorText(const boost::system::error_code& ec, long verifyResult);

}  // namespace tavenly
