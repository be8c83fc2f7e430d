// The Windows program's footprint under Wine beside the Linux program's:
//   windows_footprint EXE STANDINS LINUX_PROGRAM
// (WINEPREFIX set to a prefix made with wineboot; STANDINS is the folder of the stand-in tools
// of the Windows build; the Linux program lists the printers of CUPS_SERVER when set.)
// Prints a Markdown table of: file size, idle resident memory, and the time until 1,000
// concurrent clients are connected and greeted.
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>

#include "client_storm.h"
#include "platform/process.h"
#include "support/free_port.h"
#include "support/program_runner.h"
#include "support/temp_dir.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double memoryMiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return -1;
}

// The pid of the process that listens on `port` (under Wine: the program's own process).
pid_t listenerPid(uint16_t port) {
  auto out = tavenly::runProcess("ss", {"-Hltnp", "sport = :" + std::to_string(port)});
  if (!out) return -1;
  const auto at = out->standardOutput.find("pid=");
  return at == std::string::npos ? -1 : std::stoi(out->standardOutput.substr(at + 4));
}

using tavenly::bench::ClientStorm;

std::string windowsPath(const fs::path& unixPath) {
  std::string text = "Z:" + unixPath.string();
  for (char& c : text)
    if (c == '/') c = '\\';
  return text;
}

struct Figures {
  double idleMiB = -1;
  double stormSeconds = -1;
  int greeted = 0;
  int failed = 0;
};

Figures measure(const std::string& program, const std::vector<std::string>& args,
                std::map<std::string, std::string> environment, const fs::path& programData) {
  const uint16_t port = tavenly::testing::freePort();
  fs::create_directories(programData / "Tavenly");
  std::ofstream(programData / "Tavenly" / "settings.json") << R"({"serverPort":")" << port << R"("})";
  tavenly::testing::ProgramRunner runner(program, args, environment, programData / "output.txt");
  Figures figures;
  if (!runner.waitForOutput("Front end in a browser:", std::chrono::seconds(180))) {
    std::fprintf(stderr, "%s did not start:\n%s\n", program.c_str(), runner.output().c_str());
    return figures;
  }
  // Settled: the first printer listing and the log writes are behind it.
  std::this_thread::sleep_for(std::chrono::seconds(5));
  figures.idleMiB = memoryMiB(listenerPid(port));
  ClientStorm storm;
  const auto start = Clock::now();
  storm.run(port, 1000);
  figures.stormSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  figures.greeted = storm.greeted;
  figures.failed = storm.failed;
  runner.signal(SIGINT);
  runner.waitForExit(std::chrono::seconds(30));
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || std::getenv("WINEPREFIX") == nullptr) {
    std::fprintf(stderr, "usage: WINEPREFIX=DIR windows_footprint EXE STANDINS LINUX_PROGRAM\n");
    return 2;
  }
  const fs::path exe = fs::absolute(argv[1]);
  const fs::path standins = fs::absolute(argv[2]);
  const std::string linuxProgram = fs::absolute(argv[3]).string();
  tavenly::testing::TempDir temp;
  // Two printers from the stand-in wmic; the queue tools are not needed for greetings.
  fs::create_directories(temp.path() / "state");
  std::ofstream(temp.path() / "state" / "wmic.out")
      << "\r\r\nNode,Default,Name\r\r\nDESK,TRUE,Office Printer\r\r\nDESK,FALSE,Label Printer\r\r\n";
  const Figures windows = measure("/usr/bin/wine", {exe.string(), "--headless"},
                                  {{"WINEDEBUG", "-all"},
                                   {"WINEDLLOVERRIDES", "mscoree,mshtml="},
                                   {"WINEPATH", windowsPath(standins)},
                                   {"TAVENLY_STANDIN_DIR", windowsPath(temp.path() / "state")},
                                   {"TAVENLY_DATA_DIR", windowsPath(temp.path() / "windows" / "Tavenly")}},
                                  temp.path() / "windows");
  const Figures native =
      measure(linuxProgram, {"--headless"}, {{"TAVENLY_DATA_DIR", (temp.path() / "linux" / "Tavenly").string()}},
              temp.path() / "linux");
  std::printf("| measure | Windows program under Wine | Linux program |\n|---|---|---|\n");
  std::printf("| file size | %.2f MiB | %.2f MiB |\n", static_cast<double>(fs::file_size(exe)) / 1048576.0,
              static_cast<double>(fs::file_size(linuxProgram)) / 1048576.0);
  std::printf("| idle headless, resident memory | %.1f MiB | %.1f MiB |\n", windows.idleMiB, native.idleMiB);
  std::printf(
      "| 1,000 concurrent clients connected and greeted | %.3f s (%d greeted, %d failed) | %.3f s (%d greeted, "
      "%d failed) |\n",
      windows.stormSeconds, windows.greeted, windows.failed, native.stormSeconds, native.greeted, native.failed);
  return 0;
}
