/*
 * Checks how the login and WebSocket addresses are derived from what a user enters. A single
 * server address yields both, with fixed paths and the scheme pair http/ws or https/wss. Explicit
 * addresses are completed one by one, and buildRemoteURLsFromConfig combines the two ways: each
 * explicit address wins, and the server fills in whichever is empty. Errors come back as exact
 * texts, and a faulty value is reported instead of being replaced from another field.
 */
#include "settings/remote_urls.h"

#include <gtest/gtest.h>

#include <string>

namespace tavenly {
namespace {

// One input with either both expected addresses or an expected error; an empty error means
// success.
struct ServerCase {
  const char* server;
  const char* auth;  // empty when an error is expected
  const char* ws;
  const char* error;
};

TEST(BuildRemoteURLs, DerivesBothAddressesFromOneServer) {
  const ServerCase cases[] = {
      {"localhost:8080", "http://localhost:8080/api/client/login", "ws://localhost:8080/ws/client", ""},
      {"https://localhost/base/path/?x=1#top", "https://localhost/api/client/login", "wss://localhost/ws/client", ""},
      {"wss://localhost:9443", "https://localhost:9443/api/client/login", "wss://localhost:9443/ws/client", ""},
      {"HTTP://localhost", "http://localhost/api/client/login", "ws://localhost/ws/client", ""},
      {"ftp://localhost", "ftp://localhost/api/client/login", "ftp://localhost/ws/client", ""},
      {"  ws://user:pw@host:1/a//  ", "http://user:pw@host:1/api/client/login", "ws://user:pw@host:1/ws/client", ""},
      {"[::1]:8080", "http://[::1]:8080/api/client/login", "ws://[::1]:8080/ws/client", ""},
      {" \t\n", "", "", "remote server is empty"},
      {"", "", "", "remote server is empty"},
      {"http://", "", "", "invalid remote server address"},
      {"/path", "", "", "invalid remote server address"},
      {"localhost:8080/cb?u=http://x", "", "", "invalid remote server address"},
  };
  for (const auto& c : cases) {
    auto urls = buildRemoteURLs(c.server);
    if (*c.error != '\0') {
      ASSERT_FALSE(urls.ok()) << c.server;
      EXPECT_EQ(urls.error(), c.error) << c.server;
      continue;
    }
    ASSERT_TRUE(urls.ok()) << c.server << ": " << urls.error();
    EXPECT_EQ(urls->auth.buffer(), c.auth) << c.server;
    EXPECT_EQ(urls->ws.buffer(), c.ws) << c.server;
  }
}

TEST(NormalizeRemoteBaseURL, DropsTrailingSlashesQueryAndFragment) {
  auto base = normalizeRemoteBaseURL("https://Example.com:8443/base/path///?x=1#top");
  ASSERT_TRUE(base.ok()) << base.error();
  // The base path survives at this stage, as does the host's letter case; only the trailing
  // slashes, query and fragment go.
  EXPECT_EQ(base->buffer(), "https://Example.com:8443/base/path");
}

TEST(NormalizeRemoteBaseURL, ReportsTheParsersErrorForABadPort) {
  for (const char* text : {"localhost:abc", "http://localhost:8a/x", "http://host name"}) {
    auto base = normalizeRemoteBaseURL(text);
    ASSERT_FALSE(base.ok()) << text;
    // These inputs fail while being parsed, and that more precise message must reach the caller
    // instead of the general one.
    EXPECT_NE(base.error(), "invalid remote server address") << text;
    EXPECT_FALSE(base.error().empty()) << text;
  }
  EXPECT_EQ(normalizeRemoteBaseURL("localhost:abc").error(), "invalid port \":abc\" after host");
}

// The field expected is read by ok: the resulting address when true, the error text when false.
struct ExplicitCase {
  const char* input;
  const char* expected;  // or the error text
  bool ok;
};

TEST(NormalizeAuthURL, CompletesAnExplicitLoginAddress) {
  const ExplicitCase cases[] = {
      {"localhost:8080", "http://localhost:8080/api/client/login", true},
      {"http://localhost:8080/", "http://localhost:8080/api/client/login", true},
      {"http://localhost:8080/custom/login?x=1", "http://localhost:8080/custom/login?x=1", true},
      {"wss://localhost/", "https://localhost/api/client/login", true},
      {"ws://localhost?x=1", "http://localhost/api/client/login?x=1", true},
      {"  ", "auth address is empty", false},
      {"http:///login", "invalid auth address", false},
  };
  for (const auto& c : cases) {
    auto url = normalizeAuthURL(c.input);
    ASSERT_EQ(url.ok(), c.ok) << c.input;
    EXPECT_EQ(c.ok ? std::string(url->buffer()) : url.error(), c.expected) << c.input;
  }
}

TEST(NormalizeWsURL, CompletesAnExplicitWebSocketAddress) {
  // The mirror image of the login rules: http turns into ws, https into wss, and an address
  // without a scheme gets ws.
  const ExplicitCase cases[] = {
      {"localhost:8080", "ws://localhost:8080/ws/client", true},
      {"https://localhost", "wss://localhost/ws/client", true},
      {"http://localhost/", "ws://localhost/ws/client", true},
      {"ws://localhost/custom", "ws://localhost/custom", true},
      {"", "ws address is empty", false},
      {"ws://", "invalid ws address", false},
  };
  for (const auto& c : cases) {
    auto url = normalizeWsURL(c.input);
    ASSERT_EQ(url.ok(), c.ok) << c.input;
    EXPECT_EQ(c.ok ? std::string(url->buffer()) : url.error(), c.expected) << c.input;
  }
}

TEST(BuildRemoteURLsFromConfig, ExplicitAddressesWinOverTheServer) {
  RemoteConfig config;
  config.Server = "https://server:9000";
  // Having no scheme of its own, this address gets http; the https of the server is not carried
  // over to it.
  config.AuthURL = "auth.example:81";
  auto urls = buildRemoteURLsFromConfig(config);
  ASSERT_TRUE(urls.ok()) << urls.error();
  EXPECT_EQ(urls->auth.buffer(), "http://auth.example:81/api/client/login");
  EXPECT_EQ(urls->ws.buffer(), "wss://server:9000/ws/client");

  config.WsURL = "ws.example";
  urls = buildRemoteURLsFromConfig(config);
  ASSERT_TRUE(urls.ok()) << urls.error();
  EXPECT_EQ(urls->ws.buffer(), "ws://ws.example/ws/client");

  // Both explicit: the server is not consulted, so its own fault does not matter.
  config.Server = "http://";
  EXPECT_TRUE(buildRemoteURLsFromConfig(config).ok());
}

TEST(BuildRemoteURLsFromConfig, ReportsTheFirstErrorWithoutFallingBack) {
  RemoteConfig badAuth;
  // The server alone would give a usable login address, yet the faulty explicit one must still end
  // in an error.
  badAuth.Server = "localhost";
  badAuth.AuthURL = "http://";
  auto urls = buildRemoteURLsFromConfig(badAuth);
  ASSERT_FALSE(urls.ok());
  EXPECT_EQ(urls.error(), "invalid auth address");

  RemoteConfig badServer;
  badServer.Server = "http://";
  // The login address is fine, but the WebSocket address is still needed from the server, so the
  // server's fault surfaces.
  badServer.AuthURL = "localhost";
  EXPECT_EQ(buildRemoteURLsFromConfig(badServer).error(), "invalid remote server address");

  EXPECT_EQ(buildRemoteURLsFromConfig(RemoteConfig{}).error(), "auth or ws address is missing");
  // One explicit address is not enough when there is no server to derive the other from.
  RemoteConfig onlyWs;
  onlyWs.WsURL = "localhost";
  EXPECT_EQ(buildRemoteURLsFromConfig(onlyWs).error(), "auth or ws address is missing");
}

}  // namespace
}  // namespace tavenly
