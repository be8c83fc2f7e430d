// How the endpoint treats connections: request targets and heads as browsers send them, the
// request phase's time limit, bytes sent behind the handshake, close codes, invalid UTF-8,
// the receive budget and running out of descriptors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <boost/beast/websocket/rfc6455.hpp>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "bridge/ws_endpoint.h"
#include "support/raw_client.h"
#include "support/ws_client.h"

namespace tavenly {
namespace {

namespace json = boost::json;
using ::testing::Contains;
using ::testing::HasSubstr;
using testing::RawClient;
using testing::WsTestClient;

// Services that answer at once and record what the endpoint logs and prints.
class Recorder {
 public:
  // The callbacks capture `this`, so the recorder must outlive the endpoint that gets them. Each
  // service calls `done` before it returns, so no test waits for a printer.
  EndpointServices services() {
    EndpointServices s;
    s.getPrinters = [](std::function<void(const Result<std::vector<PrinterInfo>>&)> done) {
      done(std::vector<PrinterInfo>{{"PDF", true}});
    };
    s.getPrinterCapabilities = [](const std::string&) -> Result<json::object> { return json::object{}; };
    s.printJob = [this](json::value message, std::stop_token, JobDone done) {
      {
        // The job is stored before `done` sends the answer, so a test that has seen the answer can
        // count the jobs without waiting. The lock is released first, so the callback does not run
        // under it.
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(message));
      }
      done(JobAnswer{true, "Printed successfully"});
    };
    s.log = [this](const std::string& line) {
      std::lock_guard lock(mutex_);
      log_.push_back(line);
      changed_.notify_all();
    };
    s.updateClientCount = [](int64_t) {};
    return s;
  }
  std::vector<std::string> log() {
    std::lock_guard lock(mutex_);
    return log_;
  }
  std::vector<json::value> jobs() {
    std::lock_guard lock(mutex_);
    return jobs_;
  }
  bool waitForLog(const std::string& line) {
    std::unique_lock lock(mutex_);
    // Looks for the exact line, and also finds one logged before the call, so there is no race
    // with the endpoint's threads. Returns false after 30 s.
    return changed_.wait_for(lock, std::chrono::seconds(30),
                             [&] { return std::find(log_.begin(), log_.end(), line) != log_.end(); });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> log_;
  std::vector<json::value> jobs_;
};

// Limits small enough to be reached quickly: 300 ms for a request to complete and 8 MiB for
// messages being received.
EndpointOptions quickOptions() {
  EndpointOptions options;
  options.http.requestTimeout = std::chrono::milliseconds(300);
  options.receiveBudgetBytes = 8 * 1024 * 1024;
  return options;
}

class EndpointConnections : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(endpoint_.StartServer("0", "").ok());
    port_ = endpoint_.listeningPort();
  }

  // The order matters: the endpoint uses the recorder and the runtime, so it is declared after
  // them and destroyed before them.
  Recorder recorder_;
  Runtime runtime_;
  WsEndpoint endpoint_{runtime_, recorder_.services(), quickOptions()};
  uint16_t port_ = 0;
};

TEST_F(EndpointConnections, TargetsAndHeadsAsBrowsersSendThem) {
  // Browsers leave characters such as | [ ] { } unescaped in a query, and pages may write broken
  // percent escapes like %zz. A strict URI parser would refuse these targets.
  for (const char* target : {"/ws?key=a|b", "/ws?x=[1]", "/ws?x={y}^`\\", "/ws?x=100%", "/ws?x=%zz&y=%4"}) {
    auto client = WsTestClient::connect(port_, target);
    ASSERT_TRUE(client.ok()) << target << ": " << client.error();
    EXPECT_TRUE((*client)->read().ok()) << target;
  }
  // A large cookie jar on localhost is admitted; a head past 64 KiB is answered 431.
  RawClient cookies(port_);
  // 9000 bytes is more than Beast's default header limit of 8 KiB, so this passes only with a
  // raised limit. The 70000 bytes below exceed 65536.
  ASSERT_TRUE(cookies.send(testing::upgradeRequest("/ws", "Cookie: c=" + std::string(9000, 'x') + "\r\n")));
  EXPECT_THAT(cookies.readUntil("printer_list"), HasSubstr("101 Switching Protocols"));
  RawClient huge(port_);
  ASSERT_TRUE(huge.send(testing::upgradeRequest("/ws", "Cookie: c=" + std::string(70000, 'x') + "\r\n")));
  EXPECT_THAT(huge.readUntil("\r\n\r\n"), HasSubstr("431"));
}

TEST_F(EndpointConnections, AConnectionThatNeverCompletesItsRequestIsClosed) {
  RawClient silent(port_);
  ASSERT_TRUE(silent.connected());
  // The request limit is 300 ms here; the 10 s only leave room for a slow machine.
  EXPECT_TRUE(silent.closedWithin(std::chrono::seconds(10)));
  RawClient halfway(port_);
  // The blank line that ends the head is missing, so a client that has sent something is held to
  // the limit as well.
  ASSERT_TRUE(halfway.send("GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
  EXPECT_TRUE(halfway.closedWithin(std::chrono::seconds(10)));
  // Admitted clients may stay idle for as long as they like.
  auto idle = WsTestClient::connect(port_);
  ASSERT_TRUE(idle.ok());
  ASSERT_TRUE((*idle)->read().ok());
  // 600 ms is twice the request limit, which must no longer apply after the handshake.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  (*idle)->send(R"({"type":"get_printers"})");
  EXPECT_TRUE((*idle)->read().ok());
}

TEST_F(EndpointConnections, AFrameSentWithTheHandshakeIsKept) {
  RawClient client(port_);
  // Both go out in one send, so the server may read the frame together with the head. Bytes left
  // over from the handshake must be handed on to the WebSocket stream, or the request is lost.
  ASSERT_TRUE(client.send(testing::upgradeRequest("/ws") +
                          testing::clientFrame(1, R"({"type":"get_printer_caps","printer":"PDF"})")));
  const std::string got = client.readUntil("printer_caps");
  EXPECT_THAT(got, HasSubstr("printer_list"));
  EXPECT_THAT(got, HasSubstr("printer_caps"));
}

TEST_F(EndpointConnections, ACloseWithoutCodeIsLoggedAsNoStatus) {
  auto client = WsTestClient::connect(port_);
  ASSERT_TRUE(client.ok());
  ASSERT_TRUE((*client)->read().ok());
  boost::system::error_code ec;
  (*client)->stream().close(boost::beast::websocket::close_reason(), ec);
  // The close frame carries no code. 1005 is never sent on the wire; it is the code RFC 6455
  // reserves for reporting this case.
  EXPECT_TRUE(recorder_.waitForLog("Client disconnected: websocket: close 1005 (no status)"));
}

TEST_F(EndpointConnections, InvalidUtf8InABinaryMessageIsReadWithReplacementCharacters) {
  RawClient client(port_);
  // Opcode 2 marks a binary frame, whose content the protocol does not check for UTF-8.
  ASSERT_TRUE(client.send(testing::upgradeRequest("/ws") +
                          testing::clientFrame(2, "{\"printer\":\"Caf\xC3 \xE2\x82\",\"job\":{\"name\":\"\xFF\"}}")));
  EXPECT_THAT(client.readUntil("Printed successfully"), HasSubstr("Printed successfully"));
  const auto jobs = recorder_.jobs();
  ASSERT_EQ(jobs.size(), 1U);
  // EF BF BD is the replacement character U+FFFD. The lone C3 becomes one, and the unfinished
  // sequence E2 82 becomes two, one for each byte.
  EXPECT_EQ(jobs[0].at("printer"), "Caf\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(jobs[0].at("job").at("name"), "\xEF\xBF\xBD");
  // A text frame must be UTF-8: the protocol closes it with 1007.
  RawClient strict(port_);
  ASSERT_TRUE(strict.send(testing::upgradeRequest("/ws") + testing::clientFrame(1, "{\"printer\":\"\xFF\"}")));
  // A close code is sent as two bytes, high byte first: 03 EF is 3 * 256 + 239 = 1007. In the
  // frame, 88 marks a final close frame and 02 its length.
  const std::string got = strict.readUntil(std::string("\x03\xEF", 2));
  EXPECT_THAT(got, HasSubstr(std::string("\x88\x02\x03\xEF", 4)));  // close 1007
  // Still the one job from the binary message; the refused text frame added none.
  EXPECT_EQ(recorder_.jobs().size(), 1U);
}

TEST_F(EndpointConnections, MessagesBeyondTheReceiveBudgetAreRefusedWith1013) {
  // The budget is 8 MiB: two 6 MiB messages at once cannot both be received.
  const std::string big = "{\"content\":\"" + std::string(6 * 1024 * 1024, 'A') + "\"}";
  const std::string frame = testing::clientFrame(1, big);
  RawClient first(port_);
  RawClient second(port_);
  ASSERT_TRUE(first.send(testing::upgradeRequest("/ws")));
  ASSERT_TRUE(second.send(testing::upgradeRequest("/ws")));
  // Reading the greeting first makes sure that both handshakes are done before the large frames
  // start.
  first.readUntil("printer_list");
  second.readUntil("printer_list");
  // Half of each message first, so both are being received at the same time.
  ASSERT_TRUE(first.send(frame.substr(0, frame.size() / 2)));
  ASSERT_TRUE(second.send(frame.substr(0, frame.size() / 2)));
  // The second halves go out from another thread, so that this one can read a refusal while
  // megabytes are still being sent.
  std::thread rest([&] {
    first.send(frame.substr(frame.size() / 2));
    second.send(frame.substr(frame.size() / 2));
  });
  // 03 F5 is 3 * 256 + 245 = 1013, the code for "try again later".
  const std::string close1013("\x88\x02\x03\xF5", 4);
  const std::string a = first.readUntilEither(close1013, "Printed successfully", std::chrono::seconds(20));
  const std::string b = second.readUntilEither(close1013, "Printed successfully", std::chrono::seconds(20));
  rest.join();
  const bool firstRefused = a.find(close1013) != std::string::npos;
  const bool secondRefused = b.find(close1013) != std::string::npos;
  // Which client loses depends on timing, so the checks ask only that exactly one is refused and
  // the other one's job arrives.
  EXPECT_TRUE(firstRefused || secondRefused);
  EXPECT_FALSE(firstRefused && secondRefused);
  EXPECT_EQ(recorder_.jobs().size(), 1U);
}

// Returns the process's CPU time (user + system) so far.
std::chrono::microseconds cpuTime() {
  // RUSAGE_SELF sums over all threads of the process, so the server's accept loop is included.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

size_t openDescriptors() {
  size_t count = 0;
  // The directory iterator holds a descriptor of its own while it runs, which is counted as well.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

TEST_F(EndpointConnections, OutOfDescriptorsTheAcceptLoopWaitsAndServesAgainAfterwards) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  std::vector<std::unique_ptr<RawClient>> clients;
  {
    rlimit tight = saved;
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again afterwards.
    tight.rlim_cur = openDescriptors() + 8;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    // Each client costs a descriptor here and one in the server, until neither side has any.
    for (int i = 0; i < 64; ++i) {
      auto client = std::make_unique<RawClient>(port_);
      if (!client->connected()) break;
      clients.push_back(std::move(client));
    }
    // Lets the server take the connections still waiting before the measurement begins.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto before = cpuTime();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto used = cpuTime() - before;
    // A spinning accept loop burns a whole core; backing off costs next to nothing.
    EXPECT_LT(used, std::chrono::milliseconds(300)) << used.count() << " us of CPU in one idle second";
    // The count is kept and checked only after the limit is restored: a failed ASSERT leaves the
    // test at once, and later tests would run out of descriptors.
    const size_t made = clients.size();
    clients.clear();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_GE(made, 1U);
  }
  auto client = WsTestClient::connect(port_);
  ASSERT_TRUE(client.ok()) << client.error();
  // The greeting shows that the same endpoint accepts again without a restart.
  EXPECT_THAT((*client)->read(std::chrono::seconds(10)).value(), HasSubstr("printer_list"));
}

}  // namespace
}  // namespace tavenly
