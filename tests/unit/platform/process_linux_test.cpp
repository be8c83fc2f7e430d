#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <thread>

#include "net/listener.h"
#include "platform/process.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace tavenly {
namespace {

using ::testing::HasSubstr;

TEST(RunProcess, PassesEachArgumentAsItIsWithNoShellBetween) {
  const std::vector<std::string> args{"a b", "$HOME", "; echo injected", "'\"", "", "*"};
  std::vector<std::string> shArgs{"-c", "for a in \"$@\"; do printf '[%s]' \"$a\"; done", "sh"};
  shArgs.insert(shArgs.end(), args.begin(), args.end());
  Result<ProcessOutput> out = runProcess("sh", shArgs);
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(out->exitCode, 0);
  EXPECT_EQ(out->standardOutput, "[a b][$HOME][; echo injected]['\"][][*]");
}

TEST(RunProcess, KeepsStandardErrorApartAndReportsTheExitCode) {
  Result<ProcessOutput> out = runProcess("sh", {"-c", "echo out; echo err >&2; exit 3"});
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(out->exitCode, 3);
  EXPECT_EQ(out->standardOutput, "out\n");
  EXPECT_EQ(out->standardError, "err\n");
}

TEST(RunProcess, CollectsLargeOutputOnBothStreamsWithoutDeadlock) {
  // Far more than a pipe buffer on standard error before anything on standard output: a reader
  // that waited for standard output first would hang with the child.
  Result<ProcessOutput> out =
      runProcess("sh", {"-c", "head -c 1048576 /dev/zero >&2; head -c 1048576 /dev/zero; head -c 7 /dev/zero >&2"});
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(out->standardOutput.size(), 1048576u);
  EXPECT_EQ(out->standardError.size(), 1048576u + 7u);
}

TEST(RunProcess, StandardInputIsTheNullDevice) {
  Result<ProcessOutput> out = runProcess("cat", {});
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(out->standardOutput, "");
}

TEST(RunProcess, SetsExtraVariablesForThatChildAlone) {
  ProcessOptions options;
  options.extraEnvironment = {{"TAVENLY_PRINTER_NAME", "O'Brien \"$(reboot)\""}, {"HOME", "/elsewhere"}};
  Result<ProcessOutput> out =
      runProcess("sh", {"-c", "printf '%s|%s|%s' \"$TAVENLY_PRINTER_NAME\" \"$HOME\" \"$PATH\""}, options);
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(out->standardOutput, std::string("O'Brien \"$(reboot)\"|/elsewhere|") + std::getenv("PATH"));
  EXPECT_EQ(std::getenv("TAVENLY_PRINTER_NAME"), nullptr);
}

TEST(RunProcess, FailsWhenTheProgramCannotBeFound) {
  Result<ProcessOutput> out = runProcess("tavenly-no-such-program", {});
  ASSERT_FALSE(out.ok());
  EXPECT_THAT(out.error(), HasSubstr("tavenly-no-such-program"));
}

TEST(StartProcess, WaitsForTheEndOrEndsTheChildByForce) {
  Result<std::unique_ptr<ChildProcess>> quick = startProcess("sh", {"-c", "exit 4"});
  ASSERT_TRUE(quick.ok()) << quick.error();
  Result<int> code = (*quick)->wait();
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(*code, 4);
  EXPECT_EQ(*(*quick)->wait(), 4);  // asking again gives the same answer

  Result<std::unique_ptr<ChildProcess>> slow = startProcess("sleep", {"30"});
  ASSERT_TRUE(slow.ok()) << slow.error();
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    (*slow)->terminate();
  });
  Result<int> killed = (*slow)->wait();
  stopper.join();
  ASSERT_TRUE(killed.ok());
  EXPECT_EQ(*killed, 128 + 9);
  (*slow)->terminate();  // after the end: nothing happens

  EXPECT_FALSE(startProcess("tavenly-no-such-program", {}).ok());
}

TEST(StartProcess, WaitsForABoundedTimeAndCanLeaveTheChildRunning) {
  Result<std::unique_ptr<ChildProcess>> slow = startProcess("sleep", {"30"});
  ASSERT_TRUE(slow.ok()) << slow.error();
  Result<std::optional<int>> still = (*slow)->waitFor(std::chrono::milliseconds(50));
  ASSERT_TRUE(still.ok()) << still.error();
  EXPECT_FALSE(still->has_value()) << "a running child has no exit code yet";

  Result<std::unique_ptr<ChildProcess>> quick = startProcess("sh", {"-c", "exit 3"});
  ASSERT_TRUE(quick.ok());
  Result<std::optional<int>> ended = (*quick)->waitFor(std::chrono::seconds(30));
  ASSERT_TRUE(ended.ok());
  EXPECT_EQ(*ended, std::optional<int>(3));
  EXPECT_EQ(*(*quick)->wait(), 3);

  // Left running, a child finishes its work after its object is gone; without it, it is ended.
  testing::TempDir temp;
  for (const bool leave : {true, false}) {
    const auto mark = temp.path() / (leave ? "left" : "ended");
    Result<std::unique_ptr<ChildProcess>> worker =
        startProcess("sh", {"-c", "sleep 0.3; touch '" + mark.string() + "'"});
    ASSERT_TRUE(worker.ok());
    if (leave) (*worker)->leaveRunning();
    worker->reset();
    // An ended child would have touched its mark within 0.3 s; two seconds without it prove it.
    const auto limit = leave ? testing::kWaitLimit : std::chrono::milliseconds(2000);
    EXPECT_EQ(testing::waitUntil([&] { return std::filesystem::exists(mark); }, limit), leave)
        << (leave ? "left running" : "ended with its object");
  }
}

// A window process must hold nothing of ours: with the endpoint's listening socket it would keep
// the port after a stop, or after this process was killed.
TEST(Children, GetStandardStreamsAndNoOtherDescriptor) {
  boost::asio::io_context ioc;
  auto listener = Listener::open(ioc.get_executor(), ListenScope::loopbackOnly, 0, std::make_shared<ConnectionSlots>(4),
                                 [](boost::asio::ip::tcp::socket, ConnectionSlots::Slot) {});
  ASSERT_TRUE(listener.ok()) << listener.error();
  // Also what a library opened without close-on-exec.
  int inheritable[2] = {-1, -1};
  ASSERT_EQ(::pipe(inheritable), 0);
  const int fileFd = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(fileFd, 0);

  // The shell lists its own descriptors ("; :" keeps it from becoming ls).
  const std::string listOwn = "ls /proc/$$/fd; :";
  Result<ProcessOutput> ran = runProcess("sh", {"-c", listOwn});
  ASSERT_TRUE(ran.ok()) << ran.error();
  EXPECT_EQ(ran->standardOutput, "0\n1\n2\n");

  testing::TempDir temp;
  const auto listing = temp.path() / "fds";
  Result<std::unique_ptr<ChildProcess>> window =
      startProcess("sh", {"-c", "exec > \"$0\"; ls /proc/$$/fd; :", listing.string()});
  ASSERT_TRUE(window.ok()) << window.error();
  ASSERT_EQ(*(*window)->wait(), 0);
  EXPECT_EQ(testing::readFile(listing), "0\n1\n2\n");

  ::close(inheritable[0]);
  ::close(inheritable[1]);
  ::close(fileFd);
}

}  // namespace
}  // namespace tavenly
