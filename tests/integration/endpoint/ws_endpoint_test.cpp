/*
 * Talks to a real endpoint over local sockets and checks its answers, HTTP refusals, close codes,
 * client counts and log lines. FakeServices provides the callbacks the endpoint calls, records
 * what they receive and lets a test wait until a count or a number of jobs is reached. Print jobs
 * run on threads of the fake, so a test can hold one open while the endpoint goes on working. A
 * test calls start() first, which sets the port that later connections use, and connect() reads
 * the greeting so that the next read belongs to the test's own message.
 */
#include "endpoint/ws_endpoint.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/json/serialize.hpp>
#include <condition_variable>
#include <future>
#include <mutex>

#include "support/wait.h"
#include "support/ws_client.h"

namespace tavenly {
namespace {

namespace json = boost::json;
using ::testing::Contains;
using ::testing::HasSubstr;
using testing::httpGetStatus;
using testing::WsTestClient;

// Stand-in services that record what the endpoint asks and logs.
class FakeServices {
 public:
  // The callbacks capture this object by pointer, so it must stay in place for as long as the
  // endpoint may call them.
  EndpointServices services() {
    EndpointServices s;
    s.getPrinters = [this](std::function<void(const Result<std::vector<PrinterInfo>>&)> done) {
      Result<std::vector<PrinterInfo>> printers = std::vector<PrinterInfo>{{"Office", false}, {"PDF", true}};
      {
        // The lock ends before the answer is passed on. The endpoint may log from inside that
        // call, and the log callback takes the same mutex, which is not recursive.
        std::lock_guard lock(mutex_);
        if (!printersError.empty()) printers = fail(printersError);
      }
      done(printers);
    };
    s.getPrinterCapabilities = [](const std::string& printer) -> Result<json::object> {
      // The name is compared exactly, so a name with spaces around it is found only if the
      // endpoint trims it first.
      if (printer != "PDF") return fail("get printer capabilities failed: printer '" + printer + "' not found");
      return json::object{{"name", "PDF"}, {"colorSupported", true}, {"config", json::object{{"paperSize", "A4"}}}};
    };
    s.printJob = [this](json::value message, std::stop_token stop, JobDone done, const std::string&) {
      // A held job waits on a thread of the test's own, joined when the recorder goes.
      std::lock_guard threads(threadsMutex_);
      printers_.emplace_back([this, message = std::move(message), stop, done = std::move(done)] {
        std::unique_lock lock(mutex_);
        // Recorded before the wait, so waitForJobs also sees a job that is still being held.
        jobs_.push_back(message);
        cv_.notify_all();
        // The wait returns the value of its condition, so false means that a stop was requested
        // while jobs were still held. The token is the endpoint's, not the thread's own, so
        // joining the thread does not release a held job by itself.
        if (!cv_.wait(lock, stop, [this] { return !holdJobs_; })) return done(JobAnswer{false, "stopped"});
        done(JobAnswer{true, "Printed successfully"});
      });
    };
    s.log = [this](const std::string& line) {
      std::lock_guard lock(mutex_);
      log_.push_back(line);
    };
    s.updateClientCount = [this](int64_t delta) {
      std::lock_guard lock(mutex_);
      count_ += delta;
      // Stores the running total, not the change: one client that comes and goes leaves 1 and 0.
      counts_.push_back(count_);
      cv_.notify_all();
    };
    s.onClientConnect = [this](const std::string& peer) {
      std::lock_guard lock(mutex_);
      peers_.push_back(peer);
    };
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
  std::vector<int64_t> counts() {
    std::lock_guard lock(mutex_);
    return counts_;
  }
  // Returns at once if the total already matches. Waiting for 0 therefore proves a disconnect only
  // after the client has been counted, for example once its greeting was read.
  bool waitForCount(int64_t wanted) {
    std::unique_lock lock(mutex_);
    return testing::waitUntil(lock, cv_, [&] { return count_ == wanted; });
  }
  // Satisfied by at least this number of jobs, and held ones count too.
  bool waitForJobs(size_t wanted) {
    std::unique_lock lock(mutex_);
    return testing::waitUntil(lock, cv_, [&] { return jobs_.size() >= wanted; });
  }
  void holdJobs(bool hold) {
    std::lock_guard lock(mutex_);
    holdJobs_ = hold;
    cv_.notify_all();
  }
  // While the text is not empty, each listing fails with it; an empty text brings the printer list
  // back.
  void failPrinters(std::string error) {
    std::lock_guard lock(mutex_);
    printersError = std::move(error);
  }

 private:
  std::mutex mutex_;
  // The plain condition variable cannot wait with a stop token; this one can.
  std::condition_variable_any cv_;
  std::string printersError;
  std::vector<std::string> log_;
  std::vector<json::value> jobs_;
  std::vector<int64_t> counts_;
  std::vector<std::string> peers_;
  int64_t count_ = 0;
  bool holdJobs_ = false;
  std::mutex threadsMutex_;
  std::vector<std::jthread> printers_;  // last: joined before the fields they use go
};

// The order of the fields matters: the endpoint is built from the fake and the runtime, so it
// comes after them and is destroyed before them.
class WsEndpointTest : public ::testing::Test {
 protected:
  // Can be called again after a stop. The system picks a free port each time, so the stored port
  // is refreshed for the connections that follow.
  void start(const std::string& key = "") {
    ASSERT_TRUE(endpoint_.StartServer("0", key).ok());
    port_ = endpoint_.listeningPort();
    ASSERT_NE(port_, 0);
  }

  // Returns null when the connection fails, after recording the failure, so callers assert on the
  // pointer before using it.
  std::unique_ptr<WsTestClient> connect(const std::string& target = "/ws") {
    auto client = WsTestClient::connect(port_, target);
    EXPECT_TRUE(client.ok()) << client.error();
    if (!client) return nullptr;
    auto greeting = (*client)->readJson();
    EXPECT_TRUE(greeting.ok());
    return std::move(client).value();
  }

  FakeServices fake_;
  Runtime runtime_;
  WsEndpoint endpoint_{runtime_, fake_.services()};
  uint16_t port_ = 0;
};

// Compared byte for byte, so the order of the members and the final line break are part of what is
// checked.
const char* const kPrinterList =
    R"({"data":[{"name":"Office","isDefault":false},{"name":"PDF","isDefault":true}],"type":"printer_list"})"
    "\n";

TEST_F(WsEndpointTest, GreetsWithThePrinterListThenAnswersEachMessageType) {
  start();
  auto client = WsTestClient::connect(port_);
  ASSERT_TRUE(client.ok()) << client.error();
  auto& ws = **client;
  EXPECT_EQ(ws.read().value(), kPrinterList);

  ws.send(R"({"type":"get_printers"})");
  EXPECT_EQ(ws.read().value(), kPrinterList);

  // The padded name is answered as "PDF", both in the lookup and in the reply.
  ws.send(R"({"type":"get_printer_caps","printer":"  PDF "})");
  EXPECT_EQ(ws.read().value(),
            R"({"data":{"colorSupported":true,"config":{"paperSize":"A4"},"name":"PDF"},"printer":"PDF",)"
            R"("type":"printer_caps"})"
            "\n");

  // A printer that is not a string is treated as missing, and the connection stays open for the
  // next message.
  ws.send(R"({"type":"get_printer_caps","printer":12})");
  EXPECT_EQ(ws.read().value(), "{\"status\":\"error\",\"message\":\"printer is required\"}\n");

  ws.send(R"({"type":"get_printer_caps","printer":"Gone"})");
  EXPECT_EQ(ws.read().value(),
            "{\"status\":\"error\",\"message\":\"get printer capabilities failed: printer 'Gone' not found\"}\n");

  // Any other type, and the literal null, are print jobs.
  ws.send(R"({"type":"print","printer":"PDF","content":"JVBERi0=","key":"secret","job":{"copies":2.0}})");
  EXPECT_EQ(ws.read().value(), "{\"status\":\"success\",\"message\":\"Printed successfully\"}\n");
  ws.send("null");
  EXPECT_EQ(ws.read().value(), "{\"status\":\"success\",\"message\":\"Printed successfully\"}\n");
  auto jobs = fake_.jobs();
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0].at("printer"), "PDF");
  EXPECT_TRUE(jobs[1].is_null());

  ws.close(1000);
  // The count falls when the session ends, so the log is copied after this wait, when the
  // disconnect can be expected in it.
  ASSERT_TRUE(fake_.waitForCount(0));
  const auto log = fake_.log();
  EXPECT_THAT(log, Contains(HasSubstr("Client connected from 127.0.0.1:")));
  // The log line leaves out the line break that ends the message on the wire, hence the length
  // minus one.
  EXPECT_THAT(
      log, Contains(std::string("Sent WS message: ") + std::string(kPrinterList).substr(0, strlen(kPrinterList) - 1)));
  EXPECT_THAT(log, Contains("Failed to get printer capabilities for 'Gone': get printer capabilities failed: "
                            "printer 'Gone' not found"));
  // The logged copy hides the key and the document but keeps everything else, sorted.
  EXPECT_THAT(log, Contains(R"(Received WS message: {"content":"<base64, 8 chars>","job":{"copies":2},"key":"***",)"
                            R"("printer":"PDF","type":"print"})"));
  EXPECT_THAT(log, Contains("Client disconnected: websocket: close 1000 (normal)"));
}

TEST_F(WsEndpointTest, ListingFailureAnswersWithAnErrorResult) {
  // Set before the client connects, so the greeting itself becomes the error. The client is kept,
  // and its later request fails in the same way.
  fake_.failPrinters("cups scheduler not reachable");
  start();
  auto client = WsTestClient::connect(port_);
  ASSERT_TRUE(client.ok());
  EXPECT_EQ((*client)->read().value(),
            "{\"status\":\"error\",\"message\":\"Failed to get printer list: cups scheduler not reachable\"}\n");
  (*client)->send(R"({"type":"get_printers"})");
  EXPECT_EQ((*client)->read().value(),
            "{\"status\":\"error\",\"message\":\"Failed to get printer list: cups scheduler not reachable\"}\n");
  EXPECT_THAT(fake_.log(), Contains("Failed to get printers on connect: cups scheduler not reachable"));
}

TEST_F(WsEndpointTest, MessagesThatAreNoObjectAreRefusedWith1007AndAReason) {
  start();
  struct Case {
    const char* message;
    const char* reason;
  };
  const Case cases[] = {
      {"not json", "not JSON: syntax error"},
      {"{\"type\":", "not JSON: incomplete JSON"},
      {"", "not JSON: incomplete JSON"},
      {"[1,2]", "expected a JSON object, got an array"},
      {"\"text\"", "expected a JSON object, got a string"},
      {"42", "expected a JSON object, got a number"},
  };
  for (const Case& c : cases) {
    // Each refusal closes the connection, so each row needs a new client.
    auto client = connect();
    ASSERT_TRUE(client);
    client->send(c.message);
    auto answer = client->read();
    ASSERT_FALSE(answer.ok()) << c.message << " was answered with " << answer.value();
    EXPECT_EQ(answer.error(), "closed 1007") << c.message;
    EXPECT_EQ(std::string(client->stream().reason().reason.c_str()), c.reason) << c.message;
  }
  // None of these messages may reach the print callback. The literal null is missing from the
  // table because it is accepted as a print job.
  EXPECT_TRUE(fake_.jobs().empty());
  EXPECT_TRUE(fake_.waitForCount(0));
  // One line per refused message, naming the client.
  std::vector<std::string> invalid;
  for (const std::string& line : fake_.log()) {
    // The text is cut after the first colon that is followed by a space. The colon before the port
    // is followed by a digit, so the cut falls after the port and a reason such as "not JSON:
    // syntax error" stays whole.
    if (line.rfind("Invalid message from 127.0.0.1:", 0) == 0) invalid.push_back(line.substr(line.find(": ") + 2));
  }
  std::vector<std::string> expected;
  for (const Case& c : cases) expected.emplace_back(c.reason);
  EXPECT_EQ(invalid, expected);
}

TEST_F(WsEndpointTest, KeyAdmissionTable) {
  start("K3y");
  struct Case {
    const char* target;
    bool admitted;
  };
  // An empty key falls back to the password, but a wrong key is refused even next to a correct
  // password. Case matters, and a longer key that starts with the right one does not pass.
  const Case cases[] = {
      {"/ws?key=K3y", true},
      {"/ws?key=&password=K3y", true},
      {"/ws?password=K3y", true},
      {"/ws?key=X&password=K3y", false},
      {"/ws", false},
      {"/ws?key=k3y", false},
      {"/ws?key=K3y2", false},
  };
  for (const auto& c : cases) {
    auto client = WsTestClient::connect(port_, c.target);
    if (c.admitted) {
      ASSERT_TRUE(client.ok()) << c.target << ": " << client.error();
      EXPECT_TRUE((*client)->read().ok());
      (*client)->close();
      // Waiting for each client to leave before the next one connects keeps the recorded totals in
      // the strict pattern 1, 0, 1, 0, 1, 0.
      EXPECT_TRUE(fake_.waitForCount(0));
    } else {
      ASSERT_FALSE(client.ok()) << c.target;
      EXPECT_EQ(client.error(), "http 401") << c.target;
    }
  }
  // Refused clients never counted: only the three admitted ones went up and down.
  EXPECT_EQ(fake_.counts(), (std::vector<int64_t>{1, 0, 1, 0, 1, 0}));
  EXPECT_THAT(fake_.log(), Contains(HasSubstr("Authentication failed for 127.0.0.1:")));
}

TEST_F(WsEndpointTest, OtherPathsAndPlainRequestsGetHttpErrors) {
  start();
  EXPECT_EQ(httpGetStatus(port_, "/").value(), 404);
  EXPECT_EQ(httpGetStatus(port_, "/ws/x").value(), 404);
  // The path is right, but the request asks for no upgrade, so the status is 400 instead of 404.
  EXPECT_EQ(httpGetStatus(port_, "/ws").value(), 400);
  EXPECT_THAT(fake_.log(), Contains(HasSubstr("Upgrade error: ")));
}

TEST_F(WsEndpointTest, StopClosesEveryClientAndCountsThemDown) {
  start();
  auto first = connect();
  auto second = connect();
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(fake_.waitForCount(2));
  // A half-open client: connected, but it never sends its request.
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::socket silent(ioc);
  silent.connect({boost::asio::ip::make_address("127.0.0.1"), port_});
  ASSERT_TRUE(endpoint_.StopServer().ok());
  char byte = 0;
  boost::system::error_code ec;
  // Blocks until the endpoint closes the socket, so a stop that forgot connections without a
  // request would hang here.
  silent.read_some(boost::asio::buffer(&byte, 1), ec);
  // Closed either way: a reset when it was still waiting in the listener's queue.
  EXPECT_TRUE(ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset) << ec.message();
  EXPECT_FALSE(endpoint_.running());
  EXPECT_FALSE(first->read().ok());
  EXPECT_FALSE(second->read().ok());
  ASSERT_TRUE(fake_.waitForCount(0));
  auto counts = fake_.counts();
  // Two clients up and two down make four entries; the silent connection was never counted.
  ASSERT_EQ(counts.size(), 4u);
  EXPECT_THAT((std::vector<int64_t>{counts[2], counts[3]}), ::testing::UnorderedElementsAre(1, 0));
  EXPECT_THAT(fake_.log(), Contains("Server stopped"));
  // Stopping again is fine, and so is a new start.
  EXPECT_TRUE(endpoint_.StopServer().ok());
  start();
  EXPECT_TRUE(connect());
}

TEST_F(WsEndpointTest, StartFailsOnAPortInUseAndStaysStopped) {
  boost::asio::io_context ioc;
  // Listens on a free port and stays open to the end of the test, so the endpoint cannot bind the
  // same one.
  boost::asio::ip::tcp::acceptor taken(ioc, {boost::asio::ip::tcp::v4(), 0});
  const std::string busyPort = std::to_string(taken.local_endpoint().port());
  Status started = endpoint_.StartServer(busyPort, "");
  ASSERT_FALSE(started.ok());
  EXPECT_THAT(started.error(), HasSubstr("bind"));
  EXPECT_FALSE(endpoint_.running());
  EXPECT_THAT(fake_.log(), Contains("Server error: " + started.error()));
  // A port that is not a number makes the start fail too.
  EXPECT_FALSE(endpoint_.StartServer("http", "").ok());
  // No stop needed before another start.
  start();
  // The earlier failures left the endpoint ready to start, whereas a running one refuses a second
  // start.
  EXPECT_EQ(endpoint_.StartServer("0", "").error(), "server already running");
}

TEST_F(WsEndpointTest, ALongJobHoldsBackOnlyItsOwnClient) {
  start();
  auto printing = connect();
  auto other = connect();
  ASSERT_TRUE(printing && other);
  // Set before the job is sent, so the job cannot finish before the other client has asked.
  fake_.holdJobs(true);
  printing->send(R"({"printer":"PDF","content":"JVBERi0="})");
  printing->send(R"({"type":"get_printers"})");
  // The job is now certain to be pending when the other client sends its request.
  ASSERT_TRUE(fake_.waitForJobs(1));
  // The other client is answered while the job is held.
  other->send(R"({"type":"get_printers"})");
  EXPECT_EQ(other->read().value(), kPrinterList);
  fake_.holdJobs(false);
  // The printing client's answers come in the order of its messages.
  EXPECT_THAT(printing->read().value(), HasSubstr("Printed successfully"));
  EXPECT_EQ(printing->read().value(), kPrinterList);
}

TEST_F(WsEndpointTest, OversizedMessageIsRefusedWithCode1009) {
  start();
  auto client = connect();
  ASSERT_TRUE(client);
  // A frame header announcing 300 MiB: the endpoint must refuse it before buffering anything.
  const uint64_t length = uint64_t{300} * 1024 * 1024;
  // The first byte marks a complete text frame. The second says that the payload is masked and
  // that its length follows in eight bytes.
  std::string frame = {'\x81', '\xFF'};
  // Writes the length with the highest byte first: 300 MiB is 314572800, or 0x12C00000, so the
  // bytes are 00 00 00 00 12 C0 00 00.
  for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((length >> shift) & 0xFF));
  frame += std::string("\x01\x02\x03\x04", 4);  // mask key
  // Just 1 KiB of the announced payload is sent, so the endpoint has to decide from the header;
  // waiting for the rest would never end.
  frame += std::string(1024, 'x');
  // The frame goes straight to the TCP socket, because the WebSocket stream would write a header
  // that matches the real payload.
  auto& socket = boost::beast::get_lowest_layer(client->stream()).socket();
  boost::asio::write(socket, boost::asio::buffer(frame));
  std::string received(64, '\0');
  boost::system::error_code ec;
  const size_t n = socket.read_some(boost::asio::buffer(received), ec);
  ASSERT_FALSE(ec) << ec.message();
  // Two bytes of frame header and two of close code are the least needed for the checks below.
  ASSERT_GE(n, 4u);
  EXPECT_EQ(static_cast<unsigned char>(received[0]), 0x88);  // close frame
  // The close code follows the header with its high byte first: 0x03 and 0xF1 give 768 + 241 =
  // 1009.
  const unsigned code =
      static_cast<unsigned>(static_cast<unsigned char>(received[2]) << 8) | static_cast<unsigned char>(received[3]);
  EXPECT_EQ(code, 1009u);
  // Drops the connection without answering the close frame; the client must still be counted down.
  socket.close();
  EXPECT_TRUE(fake_.waitForCount(0));
  EXPECT_TRUE(fake_.jobs().empty());
}

}  // namespace
}  // namespace tavenly
