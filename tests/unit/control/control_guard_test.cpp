/*
 * Checks three decisions about control requests: whether one gets in, which origin is echoed, and
 * what token its target carries. decideControlAccess works on facts already taken from the
 * request, with the query token and the authorization text in separate fields. A right token
 * cannot make up for a wrong host.
 */
#include "control/control_guard.h"

#include <gtest/gtest.h>

namespace tavenly {
namespace {

// The bearer rows below spell this text out again, so a change here must be repeated there.
constexpr std::string_view kToken = "f00dfeedf00dfeedf00dfeedf00dfeed";
constexpr uint16_t kPort = 40123;

TEST(ControlGuard, DecidesByHostThenTokenWithPreflightsFree) {
  struct Case {
    const char* what;
    ControlRequestFacts facts;
    std::string_view token;
    ControlAccess expected;
  };
  // Rows that break two rules pin the order: OPTIONS from a foreign name has no token either, yet
  // the answer is wrongHost. OPTIONS skips the token check only. The host must be a loopback name
  // with exactly kPort, so 40124 or a missing port is refused. An empty configured token admits
  // nobody, although the empty presented token equals it.
  const Case cases[] = {
      {"query token", {"GET", "127.0.0.1:40123", kToken, ""}, kToken, ControlAccess::allow},
      {"bearer token",
       {"POST", "localhost:40123", "", "Bearer f00dfeedf00dfeedf00dfeedf00dfeed"},
       kToken,
       ControlAccess::allow},
      {"bearer scheme in any case",
       {"GET", "[::1]:40123", "", "bearer f00dfeedf00dfeedf00dfeedf00dfeed"},
       kToken,
       ControlAccess::allow},
      {"LOCALHOST", {"GET", "LocalHost:40123", kToken, ""}, kToken, ControlAccess::allow},
      {"no token", {"GET", "127.0.0.1:40123", "", ""}, kToken, ControlAccess::unauthorized},
      {"shorter token", {"GET", "127.0.0.1:40123", kToken.substr(1), ""}, kToken, ControlAccess::unauthorized},
      {"bearer without a value", {"GET", "127.0.0.1:40123", "", "Bearer "}, kToken, ControlAccess::unauthorized},
      {"basic credentials",
       {"GET", "127.0.0.1:40123", "", "Basic f00dfeedf00dfeedf00dfeedf00dfeed"},
       kToken,
       ControlAccess::unauthorized},
      {"a service without a token admits nobody", {"GET", "127.0.0.1:40123", "", ""}, "", ControlAccess::unauthorized},
      {"preflight without a token", {"OPTIONS", "127.0.0.1:40123", "", ""}, kToken, ControlAccess::allow},
      {"rebinding name", {"GET", "evil.example:40123", kToken, ""}, kToken, ControlAccess::wrongHost},
      {"preflight from a rebinding name", {"OPTIONS", "evil.example:40123", "", ""}, kToken, ControlAccess::wrongHost},
      {"localhost under another name",
       {"GET", "localhost.evil.example:40123", kToken, ""},
       kToken,
       ControlAccess::wrongHost},
      {"another port", {"GET", "127.0.0.1:40124", kToken, ""}, kToken, ControlAccess::wrongHost},
      {"no port", {"GET", "127.0.0.1", kToken, ""}, kToken, ControlAccess::wrongHost},
      {"bracketed address without a port", {"GET", "[::1]", kToken, ""}, kToken, ControlAccess::wrongHost},
      {"port with junk", {"GET", "127.0.0.1:40123x", kToken, ""}, kToken, ControlAccess::wrongHost},
      {"no Host header", {"GET", "", kToken, ""}, kToken, ControlAccess::wrongHost},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decideControlAccess(c.facts, c.token, kPort), c.expected) << c.what;
  }
}

// The origin is compared whole and with case, so a longer name that begins the same way yields no
// value.
TEST(ControlGuard, OnlyTheDesktopPagesOriginIsEchoed) {
  EXPECT_EQ(allowedCorsOrigin("tavenly://app"), std::optional<std::string>("tavenly://app"));
  for (const char* other : {"", "*", "null", "http://127.0.0.1:1122", "tavenly://app.evil", "TAVENLY://APP"}) {
    EXPECT_EQ(allowedCorsOrigin(other), std::nullopt) << other;
  }
}

// The value is percent-decoded, so abc%20d becomes "abc d". A missing parameter, one without a
// value and an unreadable target all give empty text, which the table above shows is refused when
// no bearer token comes with it.
TEST(ControlGuard, ReadsTheTokenParameter) {
  EXPECT_EQ(tokenParameter("/api/logs?token=abc"), "abc");
  EXPECT_EQ(tokenParameter("/api/logs?a=1&token=abc%20d"), "abc d");
  EXPECT_EQ(tokenParameter("/api/logs"), "");
  EXPECT_EQ(tokenParameter("/api/logs?token"), "");
  EXPECT_EQ(tokenParameter("not a target"), "");
}

}  // namespace
}  // namespace tavenly
