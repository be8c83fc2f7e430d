#include "forwarder/proxy_env.h"

#include <gtest/gtest.h>

#include <boost/url/parse.hpp>

#include "support/temp_dir.h"

namespace tavenly {
namespace {

TEST(NoProxy, MatchesAsCurlReadsIt) {
  struct Case {
    const char* list;
    const char* host;
    bool exempt;
  };
  const Case cases[] = {
      {"*", "anything.example", true},
      {"example.com", "example.com", true},
      {"example.com", "api.example.com", true},
      {".example.com", "api.example.com", true},
      {"example.com", "badexample.com", false},
      {"EXAMPLE.com", "Api.Example.COM", true},
      {"a.test, b.test", "b.test", true},
      {"a.test b.test", "x.b.test", true},
      {"10.0.0.0/8", "10.1.2.3", true},
      {"10.0.0.0/8", "11.1.2.3", false},
      {"192.168.1.5", "192.168.1.5", true},
      {"192.168.1.5", "192.168.1.50", false},
      {"[::1]", "::1", true},
      {"fd00::/8", "fd12::1", true},
      {"", "example.com", false},
      {"*.example.com", "api.example.com", false},  // curl takes no wildcard patterns
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.list) + " / " + c.host);
    EXPECT_EQ(noProxyMatches(c.list, c.host), c.exempt);
  }
}

TEST(Loopback, KnowsTheLocalNamesAndAddresses) {
  for (const char* host : {"localhost", "LOCALHOST", "api.localhost", "127.0.0.1", "127.8.9.10", "::1", "[::1]"}) {
    EXPECT_TRUE(isLoopbackHost(host)) << host;
  }
  for (const char* host : {"example.com", "10.0.0.1", "localhost.example", "::2"}) {
    EXPECT_FALSE(isLoopbackHost(host)) << host;
  }
}

TEST(ProxyFor, ChoosesTheVariableByScheme) {
  auto env = testing::fakeEnv({{"http_proxy", "proxy.lan:3128"},
                               {"HTTP_PROXY", "http://ignored:1"},
                               {"HTTPS_PROXY", "http://u%3Ax:p%40ss@secure.lan:8443"}});
  struct Case {
    const char* target;
    const char* host;
    const char* port;
    const char* authorization;
    const char* display;
  };
  const Case cases[] = {
      {"http://cloud.example/api/client/login", "proxy.lan", "3128", "", "http://proxy.lan:3128"},
      {"ws://cloud.example/ws/client", "proxy.lan", "3128", "", "http://proxy.lan:3128"},
      // "u:x:p@ss" in Base64.
      {"wss://cloud.example/ws/client", "secure.lan", "8443", "Basic dTp4OnBAc3M=", "http://secure.lan:8443"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    auto proxy = proxyFor(*boost::urls::parse_uri(c.target), env);
    ASSERT_TRUE(proxy.ok()) << proxy.error();
    ASSERT_TRUE(proxy->has_value());
    EXPECT_EQ((*proxy)->host, c.host);
    EXPECT_EQ((*proxy)->port, c.port);
    EXPECT_EQ((*proxy)->authorization, c.authorization);
    EXPECT_EQ((*proxy)->display, c.display);
  }
}

TEST(ProxyFor, GoesDirectOrFailsClearly) {
  const auto target = *boost::urls::parse_uri("https://cloud.example/");
  EXPECT_FALSE(proxyFor(target, testing::fakeEnv({}))->has_value());
  EXPECT_FALSE(proxyFor(target, testing::fakeEnv({{"https_proxy", "  "}}))->has_value());
  EXPECT_FALSE(
      proxyFor(target, testing::fakeEnv({{"https_proxy", "p:1"}, {"NO_PROXY", "cloud.example"}}))->has_value());
  EXPECT_FALSE(proxyFor(*boost::urls::parse_uri("https://127.0.0.1:9/"), testing::fakeEnv({{"https_proxy", "p:1"}}))
                   ->has_value());
  auto unsupported = proxyFor(target, testing::fakeEnv({{"https_proxy", "socks5://p:1"}}));
  ASSERT_FALSE(unsupported.ok());
  EXPECT_EQ(unsupported.error(), "unsupported proxy scheme \"socks5\"");
}

TEST(RedactedAddress, DropsUserInformation) {
  EXPECT_EQ(redactedAddress(*boost::urls::parse_uri("https://me:secret@host:1/a?b")), "https://host:1/a?b");
  EXPECT_EQ(redactedAddress(*boost::urls::parse_uri("http://host/")), "http://host/");
}

}  // namespace
}  // namespace tavenly
