// Load driver for the cloud print forwarder of the real program, against the private CUPS rig
// and an in-process cloud print server.
//   forwarder_load PROGRAM      (CUPS_SERVER and the FILE queue of scripts/cups-rig.sh needed)
// Prints a Markdown table: 50 print tasks of a 1 MiB PDF back to back through the forwarder
// against the same jobs through the endpoint, and the idle connected forwarder's CPU time and
// resident memory over 1,000 printer reports.
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "platform/process.h"
#include "support/base64_encode.h"
#include "support/fake_cloud_server.h"
#include "support/pdf_fixture.h"
#include "support/program_runner.h"
#include "support/temp_dir.h"
#include "support/ws_client.h"

namespace {

using Clock = std::chrono::steady_clock;
using tavenly::testing::FakeCloudServer;
using tavenly::testing::ProgramRunner;
using tavenly::testing::TempDir;
using tavenly::testing::WsTestClient;

constexpr int kTasks = 50;
// The loop below samples memory at its hundredth report, so this must stay at 100 or more for that
// figure to be filled in.
constexpr int kReports = 1000;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double memoryMiB(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    // Values are in kB, so a line with 51200 yields 50.0.
    if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024.0;
  }
  // Also the result for a pid of -1, which programPid gives when it finds no listener.
  return -1;
}

// Returns the user + system CPU seconds the process has used.
double cpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The second field is the program name in parentheses and may itself contain spaces or
  // parentheses, so splitting starts after the last closing one. Skipping two characters lands on
  // the third field, the process state.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // Counts fields as the proc manual does, from 1, which is why it begins at 3; 14 is user time
  // and 15 is system time.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  // The kernel counts in clock ticks: at 100 per second, 250 ticks are 2.5 seconds.
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

uint16_t freePort() {
  boost::asio::io_context ioc;
  // Binding to port 0 has the kernel pick a port, which is released again when the probe goes out
  // of scope.
  boost::asio::ip::tcp::acceptor probe(ioc, {boost::asio::ip::tcp::v4(), 0});
  return probe.local_endpoint().port();
}

// Asks ss who owns the listening socket, so it gives a pid only after the program has bound the
// port.
pid_t programPid(uint16_t port) {
  auto out = tavenly::runProcess("ss", {"-Hltnp", "sport = :" + std::to_string(port)});
  if (!out) return -1;
  const auto at = out->standardOutput.find("pid=");
  return at == std::string::npos ? -1 : std::stoi(out->standardOutput.substr(at + 4));
}

// A one-page PDF about `bytes` long: an uncompressed grey image drawn over the page.
std::string bigPdf(size_t bytes) {
  // For 1 MiB the side is exactly 1024, giving 1,048,576 one-byte pixels; the PDF structure comes
  // on top.
  const size_t side = static_cast<size_t>(std::sqrt(static_cast<double>(bytes)));
  std::string pixels(side * side, '\0');
  // A fixed seed repeats the same noise on each run, and noise leaves compression little to gain.
  std::mt19937 random(7);
  for (auto& p : pixels) p = static_cast<char>(random() & 0xFF);
  const std::string content = "q 595 0 0 842 0 0 cm /Im1 Do Q";
  // Order matters: the entries refer to each other by position from 1, with the content stream as
  // 4 and the image as 5.
  return tavenly::testing::assemblePdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /XObject << /Im1 5 0 R >> >> /Contents 4 0 R "
      ">>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      "<< /Type /XObject /Subtype /Image /Width " + std::to_string(side) + " /Height " + std::to_string(side) +
          " /ColorSpace /DeviceGray /BitsPerComponent 8 /Length " + std::to_string(pixels.size()) + " >>\nstream\n" +
          pixels + "\nendstream",
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::getenv("CUPS_SERVER") == nullptr) {
    std::fprintf(stderr, "usage: CUPS_SERVER=... %s PROGRAM\n", argv[0]);
    return 2;
  }
  // Created before the program because the settings need its address, and destroyed after it, so
  // the program has a server for its whole life.
  FakeCloudServer cloud;
  TempDir temp;
  const uint16_t port = freePort();
  std::filesystem::create_directories(temp.path() / "Tavenly");
  std::ofstream(temp.path() / "Tavenly" / "settings.json")
      << R"({"serverPort":")" << port << R"(","remoteAutoConnect":true,"remoteServer":")" << cloud.baseURL()
      << R"(","remoteSecretKey":"bench-secret"})";
  ProgramRunner program(argv[1], {"--headless"}, {{"ProgramData", temp.path()}}, temp.path() / "out.txt");
  auto session = cloud.nextSession(std::chrono::seconds(30));
  // Three things must hold before timing starts: the forwarder has connected, the endpoint has
  // announced its port and the first printer report has come in. Reading that report here also
  // takes it out of the way of the later waits.
  if (!session || !program.waitForOutput("Starting server on port") ||
      !session->nextWithCmd("report_printers", std::chrono::seconds(30))) {
    std::fprintf(stderr, "program did not connect:\n%s\n", program.output().c_str());
    return 1;
  }
  const pid_t pid = programPid(port);
  auto client = WsTestClient::connect(port);
  // Takes the greeting off the connection, so each later read gets the answer to a job.
  if (!client || !(*client)->read()) {
    std::fprintf(stderr, "endpoint did not greet\n");
    return 1;
  }

  // Built and encoded once, outside the timed parts.
  const std::string content = tavenly::testing::encodeBase64(bigPdf(1024 * 1024));
  // A fragment without braces: both paths wrap it in their own message, so they carry the same
  // printer and the same document.
  const std::string job = R"("printer":"FILE","content":")" + content + "\"";
  int failures = 0;
  // Alternate the two paths in rounds so that a busy neighbour on the machine hits both alike.
  double forwarderSeconds = 0, endpointSeconds = 0;
  for (int i = 0; i < kTasks; ++i) {
    auto start = Clock::now();
    // The index makes each task id distinct, from b-0 to b-49.
    session->send(R"({"cmd":"print_task","task_id":"b-)" + std::to_string(i) + "\"," + job + "}");
    // The task is finished before the endpoint gets its copy, so the two paths take turns on the
    // queue and each clock covers its own path alone.
    auto result = session->nextWithCmd("report_result", std::chrono::seconds(120));
    forwarderSeconds += secondsSince(start);
    if (!result || result->at("status") != "success") ++failures;

    // The clock restarts here, which leaves the check of the forwarder's result out of both sums.
    start = Clock::now();
    (*client)->send("{" + job + "}");
    auto answer = (*client)->readJson(std::chrono::seconds(120));
    endpointSeconds += secondsSince(start);
    if (!answer || answer->at("status") != "success") ++failures;
  }
  std::printf("| measure | value |\n|---|---|\n");
  // Both sides did the same number of jobs, so throughput is the inverse of time: 25 s for the
  // forwarder and 20 s for the endpoint give 0.80.
  std::printf("| %d tasks of a 1 MiB PDF on FILE: forwarder / endpoint | %.2f s / %.2f s (throughput ratio %.2f) |\n",
              kTasks, forwarderSeconds, endpointSeconds, endpointSeconds / forwarderSeconds);
  if (failures) std::printf("| failed jobs | %d |\n", failures);

  // Idle but connected: the server asks for reports as fast as they come.
  const double cpuBefore = cpuSeconds(pid);
  const double rssBefore = memoryMiB(pid, "VmRSS");
  double rssAfterFirstHundred = 0;
  const auto start = Clock::now();
  int reports = 0;
  // One request is out at a time; the next goes when a report has come or 30 seconds have passed.
  for (int i = 0; i < kReports; ++i) {
    session->send(R"({"cmd":"get_printers"})");
    if (session->nextWithCmd("report_printers", std::chrono::seconds(30))) ++reports;
    // The hundredth report. Growth up to here can be warm-up; growth from here to the last report
    // points to memory kept per report.
    if (i == 99) rssAfterFirstHundred = memoryMiB(pid, "VmRSS");
  }
  const double elapsed = secondsSince(start);
  // CPU seconds become milliseconds per report: 1.5 s over 1000 reports is 1.50 ms.
  std::printf("| %d printer reports: time, program CPU | %.2f s, %.2f s CPU (%.2f ms per report) |\n", reports, elapsed,
              cpuSeconds(pid) - cpuBefore, (cpuSeconds(pid) - cpuBefore) * 1000 / reports);
  std::printf("| resident memory: before / after 100 / after %d reports | %.1f / %.1f / %.1f MiB |\n", reports,
              rssBefore, rssAfterFirstHundred, memoryMiB(pid, "VmRSS"));
  // Truly idle: only the 10-second reports and 20-second pings of the program itself.
  const double idleCpuBefore = cpuSeconds(pid);
  // Nothing is sent from here during the pause, so the CPU difference is the program's own
  // background work.
  std::this_thread::sleep_for(std::chrono::seconds(30));
  std::printf("| idle connected for 30 s: program CPU, resident memory | %.3f s CPU, %.1f MiB |\n",
              cpuSeconds(pid) - idleCpuBefore, memoryMiB(pid, "VmRSS"));
  program.signal(SIGTERM);
  const auto stopStart = Clock::now();
  auto status = program.waitForExit();
  std::printf("| SIGTERM to exit while connected | %.3f s (status %d) |\n", secondsSince(stopStart),
              status.value_or(-1));
  // Failed print jobs alone decide the exit code; the report count and the program's own exit
  // status appear only in the table.
  return failures ? 1 : 0;
}
