// How the endpoint treats connections: request targets and heads as browsers send them, the
// request phase's time limits, bytes sent behind the handshake or after a message, close
// codes, invalid UTF-8, the receive budget, messages that swell or stall, descriptors kept
// from children and running out of descriptors.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <boost/beast/websocket/rfc6455.hpp>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "common/log_text.h"
#include "endpoint/ws_endpoint.h"
#include "support/raw_client.h"
#include "support/wait.h"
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
  EndpointServices services() {
    EndpointServices s;
    s.getPrinters = [](std::function<void(const Result<std::vector<PrinterInfo>>&)> done) {
      done(std::vector<PrinterInfo>{{"PDF", true}});
    };
    s.getPrinterCapabilities = [](const std::string&) -> Result<json::object> { return json::object{}; };
    s.printJob = [this](json::value message, std::stop_token, JobDone done, const std::string&) {
      {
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
    return testing::waitUntil(lock, changed_, [&] { return std::find(log_.begin(), log_.end(), line) != log_.end(); });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> log_;
  std::vector<json::value> jobs_;
};

EndpointOptions quickOptions() {
  EndpointOptions options;
  options.http.firstByteTimeout = std::chrono::milliseconds(300);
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

  Recorder recorder_;
  Runtime runtime_;
  WsEndpoint endpoint_{runtime_, recorder_.services(), quickOptions()};
  uint16_t port_ = 0;
};

TEST_F(EndpointConnections, TargetsAndHeadsAsBrowsersSendThem) {
  for (const char* target : {"/ws?key=a|b", "/ws?x=[1]", "/ws?x={y}^`\\", "/ws?x=100%", "/ws?x=%zz&y=%4"}) {
    auto client = WsTestClient::connect(port_, target);
    ASSERT_TRUE(client.ok()) << target << ": " << client.error();
    EXPECT_TRUE((*client)->read().ok()) << target;
  }
  // A large cookie jar on localhost is admitted; a head past 64 KiB is answered 431.
  RawClient cookies(port_);
  ASSERT_TRUE(cookies.send(testing::upgradeRequest("/ws", "Cookie: c=" + std::string(9000, 'x') + "\r\n")));
  EXPECT_THAT(cookies.readUntil("printer_list"), HasSubstr("101 Switching Protocols"));
  RawClient huge(port_);
  ASSERT_TRUE(huge.send(testing::upgradeRequest("/ws", "Cookie: c=" + std::string(70000, 'x') + "\r\n")));
  EXPECT_THAT(huge.readUntil("\r\n\r\n"), HasSubstr("431"));
}

TEST_F(EndpointConnections, AConnectionThatNeverCompletesItsRequestIsClosed) {
  RawClient silent(port_);
  ASSERT_TRUE(silent.connected());
  EXPECT_TRUE(silent.closedWithin(std::chrono::seconds(10)));
  RawClient halfway(port_);
  ASSERT_TRUE(halfway.send("GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
  EXPECT_TRUE(halfway.closedWithin(std::chrono::seconds(10)));
  // Admitted clients may stay idle for as long as they like.
  auto idle = WsTestClient::connect(port_);
  ASSERT_TRUE(idle.ok());
  ASSERT_TRUE((*idle)->read().ok());
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  (*idle)->send(R"({"type":"get_printers"})");
  EXPECT_TRUE((*idle)->read().ok());
}

TEST_F(EndpointConnections, AFrameSentWithTheHandshakeIsKept) {
  RawClient client(port_);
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
  EXPECT_TRUE(recorder_.waitForLog("Client disconnected: websocket: close 1005 (no status)"));
}

TEST_F(EndpointConnections, InvalidUtf8InABinaryMessageIsReadWithReplacementCharacters) {
  RawClient client(port_);
  ASSERT_TRUE(client.send(testing::upgradeRequest("/ws") +
                          testing::clientFrame(2, "{\"printer\":\"Caf\xC3 \xE2\x82\",\"job\":{\"name\":\"\xFF\"}}")));
  EXPECT_THAT(client.readUntil("Printed successfully"), HasSubstr("Printed successfully"));
  const auto jobs = recorder_.jobs();
  ASSERT_EQ(jobs.size(), 1U);
  EXPECT_EQ(jobs[0].at("printer"), "Caf\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(jobs[0].at("job").at("name"), "\xEF\xBF\xBD");
  // A text frame must be UTF-8: the protocol closes it with 1007.
  RawClient strict(port_);
  ASSERT_TRUE(strict.send(testing::upgradeRequest("/ws") + testing::clientFrame(1, "{\"printer\":\"\xFF\"}")));
  const std::string got = strict.readUntil(std::string("\x03\xEF", 2));
  EXPECT_THAT(got, HasSubstr(std::string("\x88\x02\x03\xEF", 4)));  // close 1007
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
  first.readUntil("printer_list");
  second.readUntil("printer_list");
  // Half of each message first, so both are being received at the same time.
  ASSERT_TRUE(first.send(frame.substr(0, frame.size() / 2)));
  ASSERT_TRUE(second.send(frame.substr(0, frame.size() / 2)));
  std::thread rest([&] {
    first.send(frame.substr(frame.size() / 2));
    second.send(frame.substr(frame.size() / 2));
  });
  const std::string close1013("\x88\x02\x03\xF5", 4);
  const std::string a = first.readUntilEither(close1013, "Printed successfully", std::chrono::seconds(20));
  const std::string b = second.readUntilEither(close1013, "Printed successfully", std::chrono::seconds(20));
  rest.join();
  const bool firstRefused = a.find(close1013) != std::string::npos;
  const bool secondRefused = b.find(close1013) != std::string::npos;
  EXPECT_TRUE(firstRefused || secondRefused);
  EXPECT_FALSE(firstRefused && secondRefused);
  EXPECT_EQ(recorder_.jobs().size(), 1U);
}

// Returns `payload` as the first frame of a fragmented binary message, and the rest as its
// final continuation frame.
std::pair<std::string, std::string> fragmentedBinary(const std::string& first, const std::string& rest) {
  std::string opening = testing::clientFrame(2, first);
  opening[0] = static_cast<char>(opening[0] & 0x7F);  // not final
  return {opening, testing::clientFrame(0, rest)};
}

TEST_F(EndpointConnections, BytesAfterAWholeMessageEndTheConnectionHoweverItIsSplit) {
  const std::string first = "{\"type\":\"get_printers\"}\xC3";
  const std::string second = R"({"type":"get_printer_caps","printer":"PDF"})";
  const std::string whole = first + second;
  for (size_t split : {size_t{1}, first.size() - 1, first.size(), first.size() + 1, whole.size() - 1}) {
    RawClient client(port_);
    ASSERT_TRUE(client.send(testing::upgradeRequest("/ws")));
    ASSERT_THAT(client.readUntil("printer_list"), HasSubstr("printer_list"));
    auto [opening, closing] = fragmentedBinary(whole.substr(0, split), whole.substr(split));
    ASSERT_TRUE(client.send(opening + closing));
    // A close frame with 1007 and its reason, however much of the message was still to come.
    const std::string close1007("\x03\xEFnot JSON: ");
    EXPECT_THAT(client.readUntil(close1007), HasSubstr(close1007)) << "split at " << split;
  }
  // White space after the value is no fault, however it is split.
  RawClient spaced(port_);
  ASSERT_TRUE(spaced.send(testing::upgradeRequest("/ws")));
  ASSERT_THAT(spaced.readUntil("printer_list"), HasSubstr("printer_list"));
  auto [opening, closing] = fragmentedBinary(second + " \r\n", "\t ");
  ASSERT_TRUE(spaced.send(opening + closing));
  EXPECT_THAT(spaced.readUntil("printer_caps"), HasSubstr("printer_caps"));
}

TEST_F(EndpointConnections, AMessageThatSwellsWhenReadIsRefusedWith1009) {
  // Two bytes of text per element, sixteen once read: refused long before its end.
  std::string zeros = "{\"a\":[0";
  for (int i = 0; i < 2 * 1024 * 1024; ++i) zeros += ",0";
  zeros += "]}";
  RawClient client(port_);
  ASSERT_TRUE(client.send(testing::upgradeRequest("/ws")));
  ASSERT_THAT(client.readUntil("printer_list"), HasSubstr("printer_list"));
  std::thread sender([&] { client.send(testing::clientFrame(2, zeros)); });
  const std::string close1009("\x88\x02\x03\xF1", 4);
  EXPECT_THAT(client.readUntil(close1009, std::chrono::seconds(20)), HasSubstr(close1009));
  sender.join();
  EXPECT_TRUE(recorder_.jobs().empty());

  // A message of many small texts stays within its bound and is printed; its logged copy is
  // cut to a part of one log line.
  std::string names = "{\"names\":[";
  for (int i = 0; i < 200; ++i) names += (i ? ",\"" : "\"") + std::string(200, 'n') + "\"";
  names += "]}";
  auto ok = WsTestClient::connect(port_);
  ASSERT_TRUE(ok.ok());
  ASSERT_TRUE((*ok)->read().ok());
  ASSERT_TRUE((*ok)->send(names));
  EXPECT_THAT((*ok)->read().value(), HasSubstr("Printed successfully"));
  std::string logged;
  for (const std::string& line : recorder_.log()) {
    if (line.rfind("Received WS message: {\"names\"", 0) == 0) logged = line;
  }
  EXPECT_LE(logged.size(), 4096U);
  EXPECT_THAT(logged, ::testing::EndsWith(std::string(kShortenedCopyMarker)));
}

TEST(EndpointSlowClients, SilentConnectionsFreeTheirSlotsForNewClients) {
  Recorder recorder;
  Runtime runtime;
  EndpointOptions options;
  options.maxPendingRequests = 4;
  options.http.firstByteTimeout = std::chrono::milliseconds(300);
  WsEndpoint endpoint(runtime, recorder.services(), options);
  ASSERT_TRUE(endpoint.StartServer("0", "").ok());
  // Twice as many silent peers as there are slots: those in the backlog wait their turn too.
  std::vector<std::unique_ptr<RawClient>> silent;
  for (int i = 0; i < 8; ++i) silent.push_back(std::make_unique<RawClient>(endpoint.listeningPort()));
  auto client = WsTestClient::connect(endpoint.listeningPort());
  ASSERT_TRUE(client.ok()) << client.error();
  auto greeting = (*client)->read(std::chrono::seconds(15));
  ASSERT_TRUE(greeting.ok()) << greeting.error();
  EXPECT_THAT(*greeting, HasSubstr("printer_list"));
  for (auto& peer : silent) EXPECT_TRUE(peer->closedWithin(std::chrono::seconds(10)));
}

TEST(EndpointSlowClients, AClientThatStopsHalfWayThroughAMessageIsDroppedAndItsMemoryFreed) {
  Recorder recorder;
  Runtime runtime;
  EndpointOptions options = quickOptions();  // a budget of 8 MiB
  // Half a second plus a second per MiB received: the stalled client is dropped within seconds,
  // and a client that keeps sending earns time as it goes, however slow the build under test.
  options.ws.messageTime = std::chrono::milliseconds(500);
  options.ws.messageBytesPerSecond = size_t{1} << 20;
  WsEndpoint endpoint(runtime, recorder.services(), options);
  ASSERT_TRUE(endpoint.StartServer("0", "").ok());
  const std::string frame = testing::clientFrame(1, "{\"content\":\"" + std::string(6 * 1024 * 1024, 'A') + "\"}");

  RawClient stalled(endpoint.listeningPort());
  ASSERT_TRUE(stalled.send(testing::upgradeRequest("/ws")));
  ASSERT_THAT(stalled.readUntil("printer_list"), HasSubstr("printer_list"));
  ASSERT_TRUE(stalled.send(frame.substr(0, frame.size() / 2)));
  EXPECT_TRUE(stalled.closedWithin(std::chrono::seconds(15)));

  // The budget it held is back: a whole message of the same size fits again.
  RawClient next(endpoint.listeningPort());
  ASSERT_TRUE(next.send(testing::upgradeRequest("/ws")));
  ASSERT_THAT(next.readUntil("printer_list"), HasSubstr("printer_list"));
  std::thread sender([&] { next.send(frame); });
  EXPECT_THAT(next.readUntil("Printed successfully", std::chrono::seconds(20)), HasSubstr("Printed successfully"));
  sender.join();
  // Between messages a client may stay as long as it likes.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  ASSERT_TRUE(next.send(testing::clientFrame(1, R"({"type":"get_printers"})")));
  EXPECT_THAT(next.readUntil("printer_list"), HasSubstr("printer_list"));
}

// Every socket of the endpoint is marked close-on-exec, so no child process started by anyone
// (a window process, a library's helper) holds the port.
TEST_F(EndpointConnections, TheEndpointsSocketsAreKeptFromChildProcesses) {
  auto client = WsTestClient::connect(port_);
  ASSERT_TRUE(client.ok());
  ASSERT_TRUE((*client)->read().ok());
  size_t endpointSockets = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) continue;
    uint16_t localPort = 0;
    if (address.ss_family == AF_INET) localPort = ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    if (address.ss_family == AF_INET6) localPort = ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    if (localPort != port_) continue;
    ++endpointSockets;
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << "descriptor " << fd;
  }
  EXPECT_GE(endpointSockets, 2U);  // the listener and the accepted client
}

// Returns the process's CPU time (user + system) so far.
std::chrono::microseconds cpuTime() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

size_t openDescriptors() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

TEST_F(EndpointConnections, OutOfDescriptorsTheAcceptLoopWaitsAndServesAgainAfterwards) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  // Whatever ends the test, the limit comes back: the tests after it share the process.
  struct RestoreLimit {
    rlimit limit;
    ~RestoreLimit() { setrlimit(RLIMIT_NOFILE, &limit); }
  } restore{saved};
  std::vector<std::unique_ptr<RawClient>> clients;
  {
    rlimit tight = saved;
    tight.rlim_cur = openDescriptors() + 8;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    // Each client costs a descriptor here and one in the server, until neither side has any.
    for (int i = 0; i < 64; ++i) {
      auto client = std::make_unique<RawClient>(port_);
      if (!client->connected()) break;
      clients.push_back(std::move(client));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto before = cpuTime();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto used = cpuTime() - before;
    // A spinning accept loop burns a whole core; backing off costs next to nothing.
    EXPECT_LT(used, std::chrono::milliseconds(300)) << used.count() << " us of CPU in one idle second";
    const size_t made = clients.size();
    clients.clear();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_GE(made, 1U);
  }
  auto client = WsTestClient::connect(port_);
  ASSERT_TRUE(client.ok()) << client.error();
  EXPECT_THAT((*client)->read(std::chrono::seconds(10)).value(), HasSubstr("printer_list"));
}

}  // namespace
}  // namespace tavenly
