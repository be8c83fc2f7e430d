// The real program stops cleanly on a stop signal whichever of its threads the system hands it
// to, including threads that libraries started before main and that never blocked it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/free_port.h"
#include "support/program_runner.h"
#include "support/temp_dir.h"

namespace tavenly {
namespace {

using testing::freePort;
using ::testing::HasSubstr;
using testing::ProgramRunner;
using testing::requiredEnv;
using testing::TempDir;

// The ids of the threads of process `pid` other than its main thread.
std::vector<pid_t> otherThreads(pid_t pid) {
  std::vector<pid_t> threads;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    const pid_t tid = std::stoi(entry.path().filename().string());
    if (tid != pid) threads.push_back(tid);
  }
  return threads;
}

TEST(StopSignal, ASignalForAnyThreadEndsTheProgramCleanly) {
  ASSERT_FALSE(requiredEnv("CUPS_SERVER").empty()) << "start the rig first: scripts/cups-rig.sh start DIR";
  ASSERT_FALSE(requiredEnv("TAVENLY_PROGRAM").empty()) << "run through ctest, which names the program";
  for (const int signal : {SIGTERM, SIGINT}) {
    TempDir temp;
    std::filesystem::create_directories(temp.path() / "Tavenly");
    std::ofstream(temp.path() / "Tavenly" / "settings.json") << R"({"serverPort":")" << freePort() << R"("})";
    ProgramRunner program(requiredEnv("TAVENLY_PROGRAM"), {"--headless"}, {{"ProgramData", temp.path()}},
                          temp.path() / "output.txt");
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(program.waitForOutput("Ready: ")) << program.output();
    const pid_t pid = program.pid();
    const std::vector<pid_t> threads = otherThreads(pid);
    ASSERT_FALSE(threads.empty()) << "the program runs worker threads";
    // A worker, not the main thread that waits for the stop: before, such a signal was either
    // never taken (the worker blocks it) or ended the program at once (a thread that does not).
    ASSERT_EQ(::syscall(SYS_tgkill, pid, threads.back(), signal), 0);
    EXPECT_EQ(program.waitForExit(), std::optional<int>(0)) << strsignal(signal) << "\n" << program.output();
    EXPECT_THAT(program.output(), HasSubstr("Server stopped")) << strsignal(signal);
  }
}

}  // namespace
}  // namespace tavenly
