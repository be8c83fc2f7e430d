// Load driver for the print endpoint of the real program, against the private CUPS rig.
//   endpoint_load PROGRAM      (CUPS_SERVER and the FILE queue of scripts/cups-rig.sh needed)
// Prints a Markdown table of: idle memory, 1,000 concurrent clients, 100 small jobs from 10
// clients against lp, and a 20 MB PDF against lp.
#include <cups/cups.h>
#include <sys/resource.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "client_storm.h"
#include "platform/process.h"
#include "support/base64_encode.h"
#include "support/pdf_fixture.h"
#include "support/program_runner.h"
#include "support/temp_dir.h"
#include "support/ws_client.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using Clock = std::chrono::steady_clock;
using tavenly::testing::ProgramRunner;
using tavenly::testing::TempDir;
using tavenly::testing::WsTestClient;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Returns a /proc/PID/status field in MiB (VmRSS, VmHWM).
double memoryMiB(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    // The colon keeps a field from matching a longer name. The kernel gives kB, and stod skips the
    // padding and stops at the unit: "VmRSS:  20480 kB" becomes 20.0.
    if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024.0;
  }
  // Reached when the process is gone or has no such field; the table then shows -1.0.
  return -1;
}

uint16_t freePort() {
  asio::io_context ioc;
  // Port 0 lets the kernel choose. The probe closes on return, which leaves the number for the
  // program under test to bind.
  asio::ip::tcp::acceptor probe(ioc, {asio::ip::tcp::v4(), 0});
  return probe.local_endpoint().port();
}

using tavenly::bench::ClientStorm;

pid_t programPid(const std::string& outputFile, uint16_t port) {
  // The program's pid is the owner of the listening port; ss names it.
  auto out = tavenly::runProcess("ss", {"-Hltnp", "sport = :" + std::to_string(port)});
  if (!out) return -1;
  const auto at = out->standardOutput.find("pid=");
  (void)outputFile;
  // ss shows the owner as pid=1234,fd=7, so skipping four characters puts stoi on the digits and
  // it stops at the comma.
  return at == std::string::npos ? -1 : std::stoi(out->standardOutput.substr(at + 4));
}

// Submits `file` with lp to `printer` and waits until the scheduler reports the job done.
bool lpAndWait(const std::string& printer, const std::string& file) {
  auto out = tavenly::runProcess("lp", {"-d", printer, file});
  if (!out || out->exitCode != 0) return false;
  const auto dash = out->standardOutput.find(printer + "-");
  if (dash == std::string::npos) return false;
  // lp answers with a request id such as FILE-42; skipping the printer name and the dash leaves
  // 42, the number the scheduler lists the job under.
  const int id = std::stoi(out->standardOutput.substr(dash + printer.size() + 1));
  for (;;) {
    cups_job_t* jobs = nullptr;
    // Asks for the jobs of all users. Active covers pending, held and processing jobs, so leaving
    // this list means the job has ended, whether it was printed, cancelled or aborted.
    const int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, printer.c_str(), 0, CUPS_WHICHJOBS_ACTIVE);
    bool active = false;
    for (int i = 0; i < n; ++i) active = active || jobs[i].id == id;
    cupsFreeJobs(n, jobs);
    if (!active) return true;
    // The polling step is part of the lp timings: a job can be gone for up to 100 ms before the
    // next look notices.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// Prints `jobs` jobs from each of `clients` clients through the endpoint; returns the seconds.
double endpointJobs(uint16_t port, int clients, int jobs, const std::string& message) {
  std::atomic<int> failures{0};
  const auto start = Clock::now();
  {
    // The inner scope is what ends the measurement: the jthreads join when the vector is
    // destroyed, so the clock below is read after the last client has finished.
    std::vector<std::jthread> threads;
    for (int c = 0; c < clients; ++c) {
      threads.emplace_back([&] {
        auto client = WsTestClient::connect(port);
        // The greeting has to be taken off the connection first, or it would be read as the answer
        // to the first job. A client that gets no greeting counts as one failure and sends none of
        // its jobs.
        if (!client || !(*client)->read()) return void(++failures);
        for (int j = 0; j < jobs; ++j) {
          (*client)->send(message);
          // Each client has one job under way at a time: the next is sent after this answer, or
          // after the wait of 600 seconds runs out.
          auto answer = (*client)->read(std::chrono::seconds(600));
          if (!answer || answer->find("\"success\"") == std::string::npos) ++failures;
        }
      });
    }
  }
  const double seconds = secondsSince(start);
  if (failures) std::fprintf(stderr, "endpoint: %d failures\n", failures.load());
  return seconds;
}

// Counterpart of endpointJobs with the same shape, one thread per client and its jobs in turn, so
// equal arguments give comparable times. Each job includes starting the lp process and polling the
// queue.
double lpJobs(int clients, int jobs, const std::string& printer, const std::string& file) {
  std::atomic<int> failures{0};
  const auto start = Clock::now();
  {
    std::vector<std::jthread> threads;
    for (int c = 0; c < clients; ++c) {
      threads.emplace_back([&] {
        for (int j = 0; j < jobs; ++j) {
          if (!lpAndWait(printer, file)) ++failures;
        }
      });
    }
  }
  const double seconds = secondsSince(start);
  if (failures) std::fprintf(stderr, "lp: %d failures\n", failures.load());
  return seconds;
}

// A one-page PDF about `bytes` long: an uncompressed grey image drawn over the page.
std::string bigPdf(size_t bytes) {
  // Rounded down, with one byte per pixel: 20,000,000 bytes give a side of 4472 and 19,998,784
  // bytes of pixels.
  const size_t side = static_cast<size_t>(std::sqrt(static_cast<double>(bytes)));
  std::string pixels(side * side, '\0');
  // The fixed seed makes the document the same on each run, and noise hardly compresses, so the
  // size stays real along the whole print path.
  std::mt19937 random(42);
  for (auto& p : pixels) p = static_cast<char>(random() & 0xFF);
  // An image is drawn into the unit square; this matrix stretches it to 595 by 842 points, the
  // whole MediaBox.
  const std::string content = "q 595 0 0 842 0 0 cm /Im1 Do Q";
  // The references inside count on this order, numbered from 1: catalog, page tree, page, content
  // stream, image. Moving an entry means changing each "n 0 R" that points to it.
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /XObject << /Im1 5 0 R >> >> /Contents 4 0 R "
      ">>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      "<< /Type /XObject /Subtype /Image /Width " + std::to_string(side) + " /Height " + std::to_string(side) +
          " /ColorSpace /DeviceGray /BitsPerComponent 8 /Length " + std::to_string(pixels.size()) + " >>\nstream\n" +
          pixels + "\nendstream",
  };
  return tavenly::testing::assemblePdf(objects);
}

size_t countOf(const std::string& text, const std::string& what) {
  size_t count = 0;
  // Moves on by one character, so overlapping matches count too.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// Releases every held job of `printer`.
void releaseHeldJobs(const std::string& printer) {
  cups_job_t* jobs = nullptr;
  const int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, printer.c_str(), 0, CUPS_WHICHJOBS_ACTIVE);
  for (int i = 0; i < n; ++i) {
    // The active list also holds pending and processing jobs, which need no release.
    if (jobs[i].state == IPP_JSTATE_HELD)
      (void)tavenly::runProcess("lp", {"-i", std::to_string(jobs[i].id), "-H", "resume"});
  }
  cupsFreeJobs(n, jobs);
}

std::string jobMessage(const std::string& printer, const std::string& pdf) {
  // The values go in without JSON escaping. Base64 text needs none, but the printer name must hold
  // no quote or backslash.
  return R"({"printer":")" + printer + R"(","content":")" + tavenly::testing::encodeBase64(pdf) + R"("})";
}

}  // namespace

int main(int argc, char** argv) {
  // Without CUPS_SERVER, lp and the CUPS calls would use the machine's default server and could
  // print on real queues.
  if (argc < 2 || std::getenv("CUPS_SERVER") == nullptr) {
    std::fprintf(stderr, "usage: CUPS_SERVER=... %s PROGRAM\n", argv[0]);
    return 2;
  }
  // 1,000 clients need more descriptors than the usual soft limit, here and in the program.
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  // Raised before the program is started, because a child process inherits its limits at that
  // moment.
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);

  TempDir temp;
  // Chosen before the start, since the program learns its port from the settings file written
  // below.
  const uint16_t port = freePort();
  std::filesystem::create_directories(temp.path() / "Tavenly");
  std::ofstream(temp.path() / "Tavenly" / "settings.json") << R"({"serverPort":")" << port << R"("})";
  ProgramRunner program(argv[1], {"--headless"}, {{"ProgramData", temp.path()}}, temp.path() / "out.txt");
  if (!program.waitForOutput("Starting server on port")) {
    std::fprintf(stderr, "program did not start:\n%s\n", program.output().c_str());
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  // Works only once the program listens, hence after the wait for its start message.
  const pid_t pid = programPid((temp.path() / "out.txt").string(), port);
  std::printf("| measure | value |\n|---|---|\n");
  std::printf("| idle headless program, resident memory | %.1f MiB |\n", memoryMiB(pid, "VmRSS"));

  {
    // The block keeps the clients connected until its end, so the memory line inside it is taken
    // with the connections open. The pause after the block gives the program time to drop them
    // before jobs are timed.
    ClientStorm storm;
    const auto start = Clock::now();
    storm.run(port, 1000);
    std::printf("| 1,000 concurrent clients connected and greeted | %.3f s (%d greeted, %d failed) |\n",
                secondsSince(start), storm.greeted.load(), storm.failed.load());
    std::printf("| program memory with 1,000 clients (resident / peak) | %.1f / %.1f MiB |\n", memoryMiB(pid, "VmRSS"),
                memoryMiB(pid, "VmHWM"));
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));

  const std::string small = tavenly::testing::samplePdf("load test");
  const auto smallFile = temp.path() / "small.pdf";
  std::ofstream(smallFile, std::ios::binary) << small;
  // Ten clients with ten jobs each make the 100 jobs. The lp run starts after this one has ended,
  // so the two never compete for the queue.
  const double viaEndpoint = endpointJobs(port, 10, 10, jobMessage("FILE", small));
  const double viaLp = lpJobs(10, 10, "FILE", smallFile.string());
  // A ratio above 1 means the endpoint was slower: 6 s against 4 s gives 1.50.
  std::printf("| 100 small jobs from 10 clients on FILE: endpoint / lp+wait | %.2f s / %.2f s (ratio %.2f) |\n",
              viaEndpoint, viaLp, viaEndpoint / viaLp);

  const std::string big = bigPdf(20 * 1000 * 1000);
  const auto bigFile = temp.path() / "big.pdf";
  std::ofstream(bigFile, std::ios::binary) << big;
  // The message is built before the clock starts, so encoding the document is not in the time.
  const double bigEndpoint = endpointJobs(port, 1, 1, jobMessage("FILE", big));
  const double bigLp = lpJobs(1, 1, "FILE", bigFile.string());
  std::printf("| 20 MB PDF end to end on FILE: endpoint / lp+wait | %.2f s / %.2f s (ratio %.2f) |\n", bigEndpoint,
              bigLp, bigEndpoint / bigLp);
  // Must come before the write to clear_refs below, which discards the peak reached so far.
  std::printf("| program peak resident memory over the run | %.1f MiB |\n", memoryMiB(pid, "VmHWM"));

  // Memory of one 20 MB job: the printer holds new jobs, so the job stays followed while we look.
  (void)tavenly::runProcess("lpadmin", {"-p", "FILE", "-o", "job-hold-until-default=indefinite"});
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double idle = memoryMiB(pid, "VmRSS");
  // Writing 5 to clear_refs resets the peak (VmHWM) to the present size.
  std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
  // The output may already hold such lines from earlier jobs, so the loop below waits for the
  // count to rise above this one.
  const size_t printingBefore = countOf(program.output(), "Printing ");
  const std::string message = jobMessage("FILE", big);
  // endpointJobs blocks until the answer comes, so it runs beside this thread, which samples
  // memory meanwhile. It borrows message and port by reference; both outlive the join.
  std::thread sender([&] { endpointJobs(port, 1, 1, message); });
  const auto waitStart = Clock::now();
  // The limit of 60 seconds ends the wait even if the line never appears.
  while (countOf(program.output(), "Printing ") == printingBefore && secondsSince(waitStart) < 60) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const double peakDuringJob = memoryMiB(pid, "VmHWM");
  const double whileFollowed = memoryMiB(pid, "VmRSS");
  // Has to precede the join: the sender is waiting for an answer about a job the printer holds.
  releaseHeldJobs("FILE");
  sender.join();
  (void)tavenly::runProcess("lpadmin", {"-p", "FILE", "-o", "job-hold-until-default=no-hold"});
  // In MiB like the memory figures: the 20 MB document is about 19.1.
  const double documentMiB = static_cast<double>(big.size()) / (1024.0 * 1024.0);
  std::printf("| one 20 MB job: idle / peak / while followed (resident) | %.1f / %.1f / %.1f MiB |\n", idle,
              peakDuringJob, whileFollowed);
  // Tells how many copies of the document the job costs at its peak: idle 10, peak 48 and a
  // document of 19.1 MiB give 1.99.
  std::printf("| peak above idle / document size | %.2f |\n", (peakDuringJob - idle) / documentMiB);
  std::printf("| followed job above idle | %.1f MiB |\n", whileFollowed - idle);

  const auto stopStart = Clock::now();
  program.signal(SIGTERM);
  const auto status = program.waitForExit();
  // A status of -1 stands for a wait that returned no exit status.
  std::printf("| SIGTERM to exit | %.3f s (status %d) |\n", secondsSince(stopStart), status.value_or(-1));
  return 0;
}
