#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <string>
#include <thread>

#include "platform/single_instance.h"

namespace tavenly {
namespace {

// A name no other test run uses: the abstract namespace is shared by the whole machine.
std::string uniqueName(const std::string& what) {
  return singleInstanceName(instanceIdForMode("main"), std::to_string(::getpid()),
                            "/tmp/single-instance-test/" + what + "/" +
                                std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
}

TEST(SingleInstanceName, ModeIdsFollowTheMainId) {
  EXPECT_EQ(instanceIdForMode("main"), "3f9c2e71-5b04-4d8a-9e6f-0c7a1b2d4e58");
  EXPECT_EQ(instanceIdForMode("settings"), "3f9c2e71-5b04-4d8a-9e6f-0c7a1b2d4e58-settings");
  EXPECT_EQ(instanceIdForMode("logs"), "3f9c2e71-5b04-4d8a-9e6f-0c7a1b2d4e58-logs");
  EXPECT_EQ(instanceIdForMode("help"), "3f9c2e71-5b04-4d8a-9e6f-0c7a1b2d4e58-help");
}

TEST(SingleInstanceName, EachInputSeparatesNames) {
  const std::string base = singleInstanceName("id", "1000", "/home/a/.local/share/Tavenly");
  EXPECT_EQ(base, singleInstanceName("id", "1000", "/home/a/.local/share/Tavenly"));
  struct Case {
    const char* modeId;
    const char* user;
    const char* dir;
  };
  const Case others[] = {
      {"id-settings", "1000", "/home/a/.local/share/Tavenly"},  // another mode
      {"id", "1001", "/home/a/.local/share/Tavenly"},           // another user
      {"id", "1000", "/tmp/test-run/Tavenly"},                  // a test's own data directory
      {"id", "10001", "/home/a/.local/share/Tavenly"},          // no running together of user and folder
      {"id", "100", "0/home/a/.local/share/Tavenly"},
  };
  for (const Case& other : others) {
    EXPECT_NE(base, singleInstanceName(other.modeId, other.user, other.dir)) << other.modeId << " " << other.user;
  }
}

TEST(SingleInstanceName, FitsASocketAddressWhateverThePath) {
  const std::string name = singleInstanceName(instanceIdForMode("settings"), "4294967294", std::string(5000, 'x'));
  EXPECT_LT(name.size(), sizeof(sockaddr_un{}.sun_path) - 1);
  for (const char c : name) EXPECT_TRUE(c > 0x20 && c < 0x7f) << name;
}

TEST(SingleInstance, SecondClaimShowsTheFirstAndGetsNoLock) {
  const std::string name = uniqueName("second");
  std::atomic<int> shown{0};
  auto first = claimSingleInstance(name, [&] { ++shown; });
  ASSERT_TRUE(first) << first.error();
  ASSERT_NE(first->lock, nullptr);

  for (int i = 1; i <= 2; ++i) {
    auto second = claimSingleInstance(name, [] { ADD_FAILURE() << "a newcomer must not listen"; });
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->lock, nullptr);
    EXPECT_TRUE(second->answered);
    EXPECT_EQ(shown.load(), i);
  }
}

TEST(SingleInstance, NameIsFreeAgainOnceTheLockIsGone) {
  const std::string name = uniqueName("free");
  {
    auto first = claimSingleInstance(name, nullptr);
    ASSERT_TRUE(first && first->lock);
  }
  auto again = claimSingleInstance(name, nullptr);
  ASSERT_TRUE(again) << again.error();
  EXPECT_NE(again->lock, nullptr);
}

TEST(SingleInstance, OtherNamesAreIndependent) {
  auto a = claimSingleInstance(uniqueName("a"), nullptr);
  auto b = claimSingleInstance(uniqueName("b"), nullptr);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->lock, nullptr);
  EXPECT_NE(b->lock, nullptr);
}

// Connects to the lock's address as a raw client.
int connectRaw(const std::string& name) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(SingleInstance, OnlyTheShowRequestActivates) {
  const std::string name = uniqueName("protocol");
  std::atomic<int> shown{0};
  auto first = claimSingleInstance(name, [&] { ++shown; });
  ASSERT_TRUE(first && first->lock);

  for (const std::string junk : {"hello\n", "SHOW\n", "show"}) {
    const int fd = connectRaw(name);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, junk.data(), junk.size(), MSG_NOSIGNAL), static_cast<ssize_t>(junk.size()));
    ::shutdown(fd, SHUT_WR);
    char buffer[16];
    EXPECT_EQ(::recv(fd, buffer, sizeof buffer, 0), 0) << "no answer expected to " << junk;
    ::close(fd);
  }
  EXPECT_EQ(shown.load(), 0);

  // A client that connects and stays silent does not block the next request for long.
  const int silent = connectRaw(name);
  ASSERT_GE(silent, 0);
  auto newcomer = claimSingleInstance(name, nullptr);
  ASSERT_TRUE(newcomer);
  EXPECT_TRUE(newcomer->answered);
  EXPECT_EQ(shown.load(), 1);
  ::close(silent);
}

}  // namespace
}  // namespace tavenly
