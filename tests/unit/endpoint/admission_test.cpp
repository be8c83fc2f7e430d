/*
 * Checks who may connect to the endpoint. presentedKey takes the key from the request target, and
 * decideAdmission weighs it against the configured key and whether the peer is loopback. The text
 * comparison and the peer address helpers are tested on their own.
 */
#include "endpoint/admission.h"

#include <gtest/gtest.h>

#include "common/constant_time.h"
#include "net/peer_address.h"

namespace tavenly {
namespace {

TEST(Admission, DecisionTable) {
  struct Case {
    const char* key;
    const char* target;
    bool loopback;
    Admission expected;
  };
  // Without a configured key only loopback gets in, and a presented key is ignored. With one,
  // loopback needs it too. The password counts only when key is empty, so key=X&password=K is
  // refused; of two keys the first counts.
  const Case cases[] = {
      {"", "/ws", true, Admission::admit},
      {"", "/ws?key=anything", true, Admission::admit},
      {"", "/ws", false, Admission::refuseRemoteWithoutKey},
      {"K", "/ws?key=K", false, Admission::admit},
      {"K", "/ws?key=&password=K", false, Admission::admit},
      {"K", "/ws?key=X&password=K", true, Admission::refuseBadKey},
      {"K", "/ws?key=K&key=X", false, Admission::admit},
      {"K", "/ws?key=X&key=K", false, Admission::refuseBadKey},
      {"K", "/ws", true, Admission::refuseBadKey},
      {"a b", "/ws?key=a%20b", false, Admission::admit},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decideAdmission(c.key, presentedKey(c.target), c.loopback), c.expected)
        << "key=" << c.key << " target=" << c.target;
  }
}

TEST(ConstantTimeEquals, ComparesWholeTexts) {
  EXPECT_TRUE(constantTimeEquals("", ""));
  EXPECT_TRUE(constantTimeEquals("secret", "secret"));
  EXPECT_FALSE(constantTimeEquals("secret", "secreT"));
  EXPECT_FALSE(constantTimeEquals("secret", "secret2"));
  EXPECT_FALSE(constantTimeEquals("", "x"));
  // The explicit length keeps the zero byte, so three bytes meet one; reading up to the zero would
  // make them equal.
  EXPECT_FALSE(constantTimeEquals(std::string_view("a\0b", 3), "a"));
}

TEST(PeerAddress, FormatsAndRecognisesLoopback) {
  using boost::asio::ip::make_address;
  using Endpoint = boost::asio::ip::tcp::endpoint;
  EXPECT_EQ(formatPeerAddress(Endpoint(make_address("127.0.0.1"), 5000)), "127.0.0.1:5000");
  EXPECT_EQ(formatPeerAddress(Endpoint(make_address("::1"), 5000)), "[::1]:5000");
  // An IPv4 address mapped into IPv6 is treated as plain IPv4, both in this text and in the
  // loopback checks below.
  EXPECT_EQ(formatPeerAddress(Endpoint(make_address("::ffff:10.0.0.7"), 80)), "10.0.0.7:80");
  EXPECT_TRUE(isLoopbackPeer(Endpoint(make_address("127.1.2.3"), 1)));
  EXPECT_TRUE(isLoopbackPeer(Endpoint(make_address("::1"), 1)));
  EXPECT_TRUE(isLoopbackPeer(Endpoint(make_address("::ffff:127.0.0.1"), 1)));
  EXPECT_FALSE(isLoopbackPeer(Endpoint(make_address("10.0.0.7"), 1)));
  EXPECT_FALSE(isLoopbackPeer(Endpoint(make_address("::ffff:192.168.1.2"), 1)));
  EXPECT_FALSE(isLoopbackPeer(Endpoint(make_address("fe80::1"), 1)));
}

TEST(PresentedKey, KeyFirstThenPassword) {
  // The bar here and the brackets below are not valid unescaped in a URL query, yet the key must
  // still be read unchanged.
  EXPECT_EQ(presentedKey("/ws?key=a|b"), "a|b");
  EXPECT_EQ(presentedKey("/ws?key=&password=p[1]"), "p[1]");
  EXPECT_EQ(presentedKey("/ws?key=k&password=p"), "k");
  EXPECT_EQ(presentedKey("/ws?key=k&key=j"), "k");
}

}  // namespace
}  // namespace tavenly
