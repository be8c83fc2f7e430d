/*
 * Sets up certificate checking for outgoing TLS connections and words a handshake's failure.
 */
#include "forwarder/tls_context.h"

#include <openssl/x509.h>

#include <boost/asio/ssl/error.hpp>

namespace tavenly {

Result<std::shared_ptr<boost::asio::ssl::context>> makeTlsClientContext() {
  namespace ssl = boost::asio::ssl;
  boost::system::error_code ec;
  auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
  context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3, ec);
  // Each step runs only while `ec` is clear; otherwise a later success would reset it and hide the
  // first failure.
  if (!ec) context->set_default_verify_paths(ec);
  if (!ec) context->set_verify_mode(ssl::verify_peer, ec);
  if (ec) return fail("tls setup failed: " + ec.message());
  return context;
}

std::string tlsHandshakeErrorText(const boost::system::error_code& ec, long verifyResult) {
  // Looked at first, since it names the certificate's fault where `ec` gives only a general error.
  if (verifyResult != X509_V_OK) {
    return std::string("tls handshake failed: certificate verify failed: ") +
           X509_verify_cert_error_string(verifyResult);
  }
  return "tls handshake failed: " + ec.message();
}

}  // namespace tavenly
