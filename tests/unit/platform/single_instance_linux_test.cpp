#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/single_instance.h"
#include "support/temp_dir.h"

namespace tavenly {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

constexpr uid_t kOtherUser = 65534;

unsigned modeOf(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0xFFFF;
  return info.st_mode & 07777;
}

// A Unix socket address for `path`, or for `name` in the abstract namespace when `abstract`.
socklen_t addressOf(const std::string& text, bool abstract, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  const size_t offset = abstract ? 1 : 0;
  std::memcpy(address.sun_path + offset, text.data(), std::min(text.size(), sizeof address.sun_path - 1 - offset));
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + text.size() + (abstract ? 0 : 1));
}

int connectTo(const std::string& socketPath) {
  sockaddr_un address{};
  const socklen_t length = addressOf(socketPath, false, address);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Binds and listens on `text` (a path, or an abstract name); returns the socket or -1. Made of
// system calls only, so that it runs in a forked child.
int listenOn(const std::string& text, bool abstract) {
  sockaddr_un address{};
  const socklen_t length = addressOf(text, abstract, address);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 || ::listen(fd, 8) != 0) return -1;
  return fd;
}

// A process of another local user (uid 65534) that prepares a trap and then stays, as a hostile
// user's process would, until the test ends.
class Squatter {
 public:
  // `prepare` runs in the child after it became the other user; it returns whether it worked.
  explicit Squatter(const std::function<bool()>& prepare) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      const bool ok = ::setgid(kOtherUser) == 0 && ::setuid(kOtherUser) == 0 && prepare();
      const char answer = ok ? 'y' : 'n';
      (void)!::write(ready[1], &answer, 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char answer = 'n';
    if (pid_ > 0 && ::read(ready[0], &answer, 1) == 1) prepared_ = answer == 'y';
    ::close(ready[0]);
  }
  ~Squatter() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  Squatter(const Squatter&) = delete;
  Squatter& operator=(const Squatter&) = delete;

  bool prepared() const { return prepared_; }

 private:
  pid_t pid_ = -1;
  bool prepared_ = false;
};

// The abstract socket name that earlier versions used for a lock: predictable by any user.
std::string formerAbstractName(const std::string& modeId, const std::string& dataDir) {
  const std::string key = std::to_string(::geteuid()) + std::string(1, '\0') + dataDir;
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest.data());
  std::string name = "brenn-tavenly/" + modeId + "/";
  static constexpr char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < 16; ++i) {
    name.push_back(kHex[digest[i] >> 4]);
    name.push_back(kHex[digest[i] & 0x0f]);
  }
  return name;
}

// A folder every user may create things in, as /tmp is.
fs::path sharedFolder(const TempDir& temp) {
  const fs::path shared = temp.path() / "shared";
  fs::create_directories(shared);
  ::chmod(temp.path().c_str(), 0755);
  ::chmod(shared.c_str(), 01777);
  return shared;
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

TEST(SingleInstanceName, IsOneShortPrintableFileName) {
  const std::string name = singleInstanceName(instanceIdForMode("settings"), "4294967294", std::string(5000, 'x'));
  EXPECT_LT(name.size(), 40u);
  for (const char c : name) EXPECT_TRUE(c > 0x20 && c < 0x7f && c != '/') << name;
}

TEST(SingleInstanceLockPath, LivesInAFolderOnlyThisUserMayEnter) {
  TempDir temp;
  const fs::path shared = sharedFolder(temp);
  const fs::path runtime = temp.path() / "runtime";
  fs::create_directories(runtime);
  ::chmod(runtime.c_str(), 0700);
  const fs::path open = temp.path() / "open-runtime";
  fs::create_directories(open);
  ::chmod(open.c_str(), 0755);
  const fs::path link = temp.path() / "runtime-link";
  fs::create_directory_symlink(runtime, link);
  Squatter other([&] { return ::mkdir((shared / "theirs").c_str(), 0700) == 0; });
  ASSERT_TRUE(other.prepared());

  const std::string dataDir = "/home/a/.local/share/Tavenly";
  const std::string name = singleInstanceName("id", std::to_string(::geteuid()), dataDir);
  const std::string inRuntime = (runtime / "brenn-tavenly" / name).string();
  const std::string inDataDir = dataDir + "/instance/" + name;
  const struct {
    std::string runtimeDir;
    std::string expected;
    const char* why;
  } cases[] = {
      {runtime.string(), inRuntime, "the user's runtime folder"},
      {"", inDataDir, "no runtime folder"},
      {"relative/run", inDataDir, "a relative path"},
      {open.string(), inDataDir, "a runtime folder others may enter"},
      {(shared / "theirs").string(), inDataDir, "another user's folder"},
      {link.string(), inDataDir, "a symbolic link"},
      {(temp.path() / "missing").string(), inDataDir, "a missing folder"},
  };
  for (const auto& c : cases) EXPECT_EQ(singleInstanceLockPath("id", dataDir, c.runtimeDir), c.expected) << c.why;
  EXPECT_EQ(singleInstanceLockPath("id", "", ""), "") << "nowhere to put it";
}

class SingleInstance : public ::testing::Test {
 protected:
  std::string lockIn(const std::string& what) {
    return singleInstanceLockPath(instanceIdForMode("main"), (temp_.path() / what / "Tavenly").string(), "");
  }
  TempDir temp_;
};

TEST_F(SingleInstance, SecondClaimShowsTheFirstAndGetsNoLock) {
  const std::string name = lockIn("second");
  std::atomic<int> shown{0};
  auto first = claimSingleInstance(name, [&] { ++shown; });
  ASSERT_TRUE(first) << first.error();
  ASSERT_NE(first->lock, nullptr);
  // The data directory did not exist yet: the lock made it, private.
  EXPECT_EQ(modeOf(fs::path(name).parent_path()), 0700u);

  for (int i = 1; i <= 2; ++i) {
    auto second = claimSingleInstance(name, [] { ADD_FAILURE() << "a newcomer must not listen"; });
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->lock, nullptr);
    EXPECT_TRUE(second->answered);
    EXPECT_EQ(shown.load(), i);
  }
}

TEST_F(SingleInstance, NameIsFreeAgainOnceTheHolderIsGone) {
  const std::string name = lockIn("free");
  {
    auto first = claimSingleInstance(name, nullptr);
    ASSERT_TRUE(first && first->lock);
  }
  auto again = claimSingleInstance(name, nullptr);
  ASSERT_TRUE(again) << again.error();
  EXPECT_NE(again->lock, nullptr);

  // A holder killed outright leaves its socket file; the lock died with it.
  const std::string stale = lockIn("killed");
  fs::create_directories(fs::path(stale).parent_path());
  const int left = listenOn(stale + ".sock", false);
  ASSERT_GE(left, 0);
  ::close(left);
  auto afterCrash = claimSingleInstance(stale, nullptr);
  ASSERT_TRUE(afterCrash) << afterCrash.error();
  EXPECT_NE(afterCrash->lock, nullptr);
  auto newcomer = claimSingleInstance(stale, nullptr);
  ASSERT_TRUE(newcomer);
  EXPECT_TRUE(newcomer->answered) << "the new holder's socket replaced the dead one's";
}

TEST_F(SingleInstance, OtherNamesAreIndependent) {
  auto a = claimSingleInstance(lockIn("a"), nullptr);
  auto b = claimSingleInstance(lockIn("b"), nullptr);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->lock, nullptr);
  EXPECT_NE(b->lock, nullptr);
}

TEST_F(SingleInstance, PathsLongerThanASocketAddressWork) {
  const std::string name = lockIn(std::string(150, 'd'));
  ASSERT_GT(name.size(), sizeof(sockaddr_un{}.sun_path));
  std::atomic<int> shown{0};
  auto first = claimSingleInstance(name, [&] { ++shown; });
  ASSERT_TRUE(first) << first.error();
  ASSERT_NE(first->lock, nullptr);
  auto second = claimSingleInstance(name, nullptr);
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(second->answered);
  EXPECT_EQ(shown.load(), 1);
}

TEST_F(SingleInstance, OnlyTheShowRequestActivates) {
  const std::string name = lockIn("protocol");
  std::atomic<int> shown{0};
  auto first = claimSingleInstance(name, [&] { ++shown; });
  ASSERT_TRUE(first && first->lock);

  for (const std::string junk : {"hello\n", "SHOW\n", "show"}) {
    const int fd = connectTo(name + ".sock");
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, junk.data(), junk.size(), MSG_NOSIGNAL), static_cast<ssize_t>(junk.size()));
    ::shutdown(fd, SHUT_WR);
    char buffer[16];
    EXPECT_EQ(::recv(fd, buffer, sizeof buffer, 0), 0) << "no answer expected to " << junk;
    ::close(fd);
  }
  EXPECT_EQ(shown.load(), 0);

  // A client that connects and stays silent does not block the next request for long.
  const int silent = connectTo(name + ".sock");
  ASSERT_GE(silent, 0);
  auto newcomer = claimSingleInstance(name, nullptr);
  ASSERT_TRUE(newcomer);
  EXPECT_TRUE(newcomer->answered);
  EXPECT_EQ(shown.load(), 1);
  ::close(silent);
}

// Another local user sets a trap before this user's program starts: the start must never be
// told "already running". Either it gets the lock, or (its only private place taken) it fails
// to lock and the caller starts anyway.
TEST_F(SingleInstance, AnotherUsersSquatterBlocksNoStart) {
  ASSERT_EQ(::geteuid(), 0u) << "needs root, to run a process as another user";
  const fs::path shared = sharedFolder(temp_);
  const std::string modeId = instanceIdForMode("main");

  // The name earlier versions used, bound and listened on by the other user.
  {
    const std::string dataDir = (shared / "mine-1" / "Tavenly").string();
    Squatter squatter([&] { return listenOn(formerAbstractName(modeId, dataDir), true) >= 0; });
    ASSERT_TRUE(squatter.prepared());
    auto claim = claimSingleInstance(singleInstanceLockPath(modeId, dataDir, ""), nullptr);
    ASSERT_TRUE(claim) << claim.error();
    EXPECT_NE(claim->lock, nullptr) << "the squatter's abstract socket was taken for a running program";
  }
  // A runtime folder of the other user's (a forged XDG_RUNTIME_DIR) with a listening socket in
  // the place the lock would have.
  {
    const std::string dataDir = (shared / "mine-2" / "Tavenly").string();
    const fs::path theirs = shared / "their-runtime";
    const std::string name = singleInstanceName(modeId, std::to_string(::geteuid()), dataDir);
    Squatter squatter([&] {
      const std::string folder = theirs.string() + "/brenn-tavenly";
      return ::mkdir(theirs.c_str(), 0700) == 0 && ::mkdir(folder.c_str(), 0777) == 0 &&
             ::chmod(folder.c_str(), 0777) == 0 && listenOn(folder + "/" + name + ".sock", false) >= 0;
    });
    ASSERT_TRUE(squatter.prepared());
    auto claim = claimSingleInstance(singleInstanceLockPath(modeId, dataDir, theirs.string()), nullptr);
    ASSERT_TRUE(claim) << claim.error();
    EXPECT_NE(claim->lock, nullptr);
  }
  // The lock folder made in advance, open to all, with a socket that answers like a holder.
  {
    const fs::path dataDir = shared / "mine-3" / "Tavenly";
    const std::string lock = singleInstanceLockPath(modeId, dataDir.string(), "");
    Squatter squatter([&] {
      const fs::path folder = fs::path(lock).parent_path();
      return ::mkdir((shared / "mine-3").c_str(), 0777) == 0 && ::chmod((shared / "mine-3").c_str(), 0777) == 0 &&
             ::mkdir(dataDir.c_str(), 0777) == 0 && ::chmod(dataDir.c_str(), 0777) == 0 &&
             ::mkdir(folder.c_str(), 0777) == 0 && ::chmod(folder.c_str(), 0777) == 0 &&
             listenOn(lock + ".sock", false) >= 0;
    });
    ASSERT_TRUE(squatter.prepared());
    auto claim = claimSingleInstance(lock, nullptr);
    EXPECT_FALSE(claim && !claim->lock) << "told that the program already runs";
    ASSERT_FALSE(claim);
    EXPECT_NE(claim.error().find("not a folder of this user's"), std::string::npos) << claim.error();
  }
}

}  // namespace
}  // namespace tavenly
