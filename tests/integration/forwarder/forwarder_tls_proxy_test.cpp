// TLS and proxies on the forwarder's way to the cloud print server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "forwarder/proxy_env.h"
#include "forwarder_fixture.h"
#include "support/temp_dir.h"

namespace tavenly {
namespace {

using testing::ConnectProxy;
using ::testing::ElementsAre;
using testing::FakeCloudServer;
using testing::ForwarderTest;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::TempDir;
using namespace std::chrono_literals;

class ForwarderTls : public ForwarderTest {
 protected:
  void TearDown() override {
    unsetenv("SSL_CERT_FILE");
    ForwarderTest::TearDown();
  }
};

TEST_F(ForwarderTls, RefusesAnUntrustedCertificateAndTrustsOneFromSslCertFile) {
  TempDir dir;
  auto certificate = testing::makeTestCertificate(dir.path());
  ASSERT_TRUE(certificate.ok()) << certificate.error();
  FakeCloudServer server(*certificate);

  // The system store does not know the test's certificate.
  forwarder().StartRemoteForwarderWithSettings(settingsFor(server.baseURL("localhost")), false);
  EXPECT_TRUE(log_.waitFor("certificate verify failed: self-signed certificate")) << log_.all();
  EXPECT_THAT(forwarder_->GetRemoteForwarderStatus().lastError,
              StartsWith("post https://localhost:" + std::to_string(server.port()) +
                         "/api/client/login: tls handshake failed: certificate verify failed"));
  EXPECT_EQ(server.logins().size(), 0u);
  forwarder_->StopRemoteForwarder();

  // Trusted through SSL_CERT_FILE: login over https and the socket over wss, by name and by address.
  setenv("SSL_CERT_FILE", certificate->certFile.c_str(), 1);
  for (const std::string host : {"localhost", "127.0.0.1"}) {
    SCOPED_TRACE(host);
    forwarder_->StartRemoteForwarderWithSettings(settingsFor(server.baseURL(host), host), false);
    auto session = server.nextSession();
    ASSERT_TRUE(session) << log_.all();
    EXPECT_TRUE(session->nextWithCmd("report_printers").ok());
    EXPECT_TRUE(
        log_.waitFor("Remote forwarder connected: wss://" + host + ":" + std::to_string(server.port()) + "/ws/client"));
    forwarder_->StopRemoteForwarder();
  }
}

TEST_F(ForwarderTls, RefusesACertificateForAnotherName) {
  TempDir dir;
  auto certificate = testing::makeTestCertificate(dir.path());
  ASSERT_TRUE(certificate.ok()) << certificate.error();
  FakeCloudServer server(*certificate);
  setenv("SSL_CERT_FILE", certificate->certFile.c_str(), 1);
  // Trusted, but issued for localhost and 127.0.0.1, not for the name the proxy leads to.
  ConnectProxy proxy({"cloud.example.test"});
  forwarder(testing::shortTiming(), {{"HTTPS_PROXY", "127.0.0.1:" + std::to_string(proxy.port())}})
      .StartRemoteForwarderWithSettings(settingsFor(server.baseURL("cloud.example.test")), false);
  EXPECT_TRUE(log_.waitFor("tls handshake failed: certificate verify failed: hostname mismatch")) << log_.all();
}

class ForwarderProxy : public ForwarderTest {};

TEST_F(ForwarderProxy, TunnelsLoginAndSocketThroughTheProxyWithItsCredentials) {
  FakeCloudServer server;
  ConnectProxy proxy({"cloud.example.test"});
  const std::string target = "cloud.example.test:" + std::to_string(server.port());
  forwarder(testing::shortTiming(),
            {{"http_proxy", "http://proxy%20user:p%40ss@127.0.0.1:" + std::to_string(proxy.port())}})
      .StartRemoteForwarderWithSettings(settingsFor(server.baseURL("cloud.example.test")), false);
  auto session = server.nextSession();
  ASSERT_TRUE(session) << log_.all();
  EXPECT_TRUE(session->nextWithCmd("report_printers").ok());
  EXPECT_THAT(proxy.targets(), ElementsAre(target, target));
  // "proxy user:p@ss" in Base64.
  EXPECT_THAT(proxy.authorizations(), ElementsAre("Basic cHJveHkgdXNlcjpwQHNz", "Basic cHJveHkgdXNlcjpwQHNz"));
  EXPECT_EQ(server.logins().at(0).headers.count("proxy-authorization"), 0u);
}

TEST_F(ForwarderProxy, GoesDirectForLoopbackAndNoProxyHosts) {
  FakeCloudServer server;
  ConnectProxy proxy({"cloud.example.test"});
  const std::string proxyURL = "http://127.0.0.1:" + std::to_string(proxy.port());
  forwarder(testing::shortTiming(), {{"HTTP_PROXY", proxyURL}})
      .StartRemoteForwarderWithSettings(settingsFor(server.baseURL("127.0.0.1")), false);
  ASSERT_TRUE(server.nextSession()) << log_.all();
  forwarder_->StopRemoteForwarder();
  EXPECT_TRUE(proxy.targets().empty());

  // Exempted by NO_PROXY, a name the system cannot resolve fails directly instead.
  forwarder(testing::shortTiming(), {{"HTTP_PROXY", proxyURL}, {"no_proxy", ".example.test"}})
      .StartRemoteForwarderWithSettings(settingsFor("http://cloud.example.test:1"), false);
  EXPECT_TRUE(log_.waitFor("Remote forwarder error: post http://cloud.example.test:1/api/client/login: resolve "))
      << log_.all();
  EXPECT_TRUE(proxy.targets().empty());
}

TEST_F(ForwarderProxy, AProxyThatRefusesShowsItsAddressWithoutThePassword) {
  ConnectProxy proxy;  // no aliases: the made-up name does not resolve, so the proxy answers 502
  forwarder(testing::shortTiming(), {{"HTTP_PROXY", "http://me:hunter2@127.0.0.1:" + std::to_string(proxy.port())}})
      .StartRemoteForwarderWithSettings(settingsFor("http://cloud.invalid:8080"), false);
  EXPECT_TRUE(
      log_.waitFor("Remote forwarder error: post http://cloud.invalid:8080/api/client/login: proxy http://127.0.0.1:" +
                   std::to_string(proxy.port()) + " refused the tunnel: status 502"))
      << log_.all();
  EXPECT_THAT(log_.all(), ::testing::Not(HasSubstr("hunter2")));
}

}  // namespace
}  // namespace tavenly
