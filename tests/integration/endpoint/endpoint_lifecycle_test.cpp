// Starting and stopping the endpoint from anywhere, and stops that never wait on a printer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>

#include "bridge/bridge.h"
#include "support/base64_encode.h"
#include "support/clock.h"
#include "support/fake_printer.h"
#include "support/pdf_fixture.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "support/ws_client.h"

namespace tavenly {
namespace {

using Clock = std::chrono::steady_clock;
using testing::FakePrinter;
using ::testing::HasSubstr;
using testing::TempDir;
using testing::WsTestClient;

// Each test creates its Runtime before its Bridge, so the bridge is destroyed first and never
// outlives the runtime it holds by raw pointer.
class EndpointLifecycle : public ::testing::Test {
 protected:
  // The clock is frozen at 15 December 2026, 09:00:00. That fixes the log file name 20261215.txt
  // and the [09:00:00] stamp that the log test searches for.
  std::unique_ptr<Bridge> makeBridge(Runtime& runtime) {
    BridgeOptions options;
    options.runtime = &runtime;
    options.dataDir = [this]() -> Result<std::filesystem::path> { return temp_.path() / "Tavenly"; };
    options.clock = [when = testing::localTimePoint(2026, 12, 15, 9, 0, 0)] { return when; };
    options.printer = printer_;
    return Bridge::NewBridge(std::move(options));
  }

  // Consumes the greeting, so the caller's next read returns the answer to its own message.
  // Returns null when the connection fails, which is why callers assert on the pointer.
  std::unique_ptr<WsTestClient> connect(Bridge& bridge) {
    auto client = WsTestClient::connect(bridge.endpointPort());
    EXPECT_TRUE(client.ok()) << client.error();
    if (!client) return nullptr;
    EXPECT_TRUE((*client)->read().ok());
    return std::move(client).value();
  }

  // The extra text lands right after the closing quote of the content, so it must start with a
  // comma: `,"job":{"name":"first"}` yields a valid object with three members.
  static std::string job(const std::string& extra = "") {
    return R"({"printer":"PDF","content":")" + testing::encodeBase64(testing::samplePdf("stop")) + "\"" + extra + "}";
  }

  TempDir temp_;
  std::shared_ptr<FakePrinter> printer_ = std::make_shared<FakePrinter>();
};

TEST_F(EndpointLifecycle, AStopWithAJobFollowedOrPausedReturnsAtOnce) {
  Runtime runtime;
  auto bridge = makeBridge(runtime);
  ASSERT_TRUE(bridge->StartServer("0", "").ok());
  auto following = connect(*bridge);
  auto pausing = connect(*bridge);
  ASSERT_TRUE(following && pausing);
  printer_->hold(true);
  following->send(job(R"(,"job":{"name":"first"})"));
  ASSERT_TRUE(printer_->waitForFollowed(1));
  // Letting the first job finish empties the followed list, so the next wait for an empty list
  // speaks for the pausing job alone.
  printer_->hold(false);
  ASSERT_TRUE(printer_->waitForNoneFollowed());
  // A job of a billion copies, one a minute: the second run waits in the pause.
  pausing->send(job(R"(,"job":{"copies":1000000000,"intervalMs":60000})"));
  ASSERT_TRUE(printer_->waitForRuns(2));
  // With the first copy no longer followed, the second job is in its 60-second interval. Holding
  // again before this point would catch that copy instead of the pause.
  ASSERT_TRUE(printer_->waitForNoneFollowed());
  printer_->hold(true);
  following->send(job(R"(,"job":{"name":"second"})"));
  ASSERT_TRUE(printer_->waitForRuns(3));
  ASSERT_TRUE(printer_->waitForFollowed(1));

  const auto start = Clock::now();
  ASSERT_TRUE(bridge->StopServer().ok());
  bridge.reset();  // waits for the sessions and their jobs to wind up
  // Two seconds is far below the 60000 ms interval, so a stop that slept out the pause would fail
  // here.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(printer_->following(), 0U);
  // No further copy was submitted after the stop.
  EXPECT_EQ(printer_->runs().size(), 3U);
}

TEST_F(EndpointLifecycle, CallbacksMayReadStopAndStartTheEndpoint) {
  Runtime runtime;
  auto bridge = makeBridge(runtime);
  std::atomic<int> reads{0};
  bridge->SetCountCallback([&](int64_t) {
    // Runs on a runtime thread while the stop closes clients.
    (void)bridge->endpointPort();
    ++reads;
  });
  ASSERT_TRUE(bridge->StartServer("0", "").ok());
  auto first = connect(*bridge);
  auto second = connect(*bridge);
  ASSERT_TRUE(first && second);

  auto stopped = std::async(std::launch::async, [&] { return bridge->StopServer(); });
  ASSERT_EQ(stopped.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_TRUE(stopped.get().ok());
  EXPECT_FALSE(first->read().ok());

  // A stop and a start from inside a callback on a runtime thread.
  std::promise<Status> restarted;
  // The fourth client triggers the callback again. Without this flag it would restart the endpoint
  // once more and set the promise a second time, which throws.
  bool once = true;
  bridge->SetClientConnectCallback([&](const std::string&) {
    if (!once) return;
    once = false;
    (void)bridge->StopServer();
    restarted.set_value(bridge->StartServer("0", ""));
  });
  ASSERT_TRUE(bridge->StartServer("0", "").ok());
  // The greeting is not read here, because the callback stops the endpoint and may close this
  // client before it is greeted.
  auto third = WsTestClient::connect(bridge->endpointPort());
  // The callback may already have set the value by now; the promise keeps it until the future is
  // taken.
  auto future = restarted.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_TRUE(future.get().ok());
  auto fourth = connect(*bridge);
  EXPECT_TRUE(fourth);
  // The first two clients count up and down, which makes four calls. Later clients may add more,
  // so this is a lower bound.
  EXPECT_GE(reads.load(), 4);
}

TEST_F(EndpointLifecycle, AGreetingArrivesWhileTheJobPoolIsFull) {
  RuntimeOptions small;
  small.jobThreads = 2;
  Runtime runtime(small);
  auto bridge = makeBridge(runtime);
  ASSERT_TRUE(bridge->StartServer("0", "").ok());
  printer_->hold(true);
  std::vector<std::unique_ptr<WsTestClient>> busy;
  for (int i = 0; i < 3; ++i) {
    busy.push_back(connect(*bridge));
    ASSERT_TRUE(busy.back());
    busy.back()->send(job());
  }
  ASSERT_TRUE(printer_->waitForFollowed(2));
  // Jobs that wait no longer hold workers, so the pool is filled by work that does.
  std::promise<void> release;
  // Both posted tasks wait on one signal, so each captures its own copy of a shared future.
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> holding{0};
  for (int i = 0; i < 2; ++i)
    runtime.jobPool().post([&holding, released] {
      ++holding;
      released.wait();
    });
  // Both of the pool's two threads are now blocked, so a greeting that needed one of them would
  // not arrive.
  ASSERT_TRUE(testing::waitUntil([&] { return holding.load() == 2; })) << holding.load();
  auto newcomer = WsTestClient::connect(bridge->endpointPort());
  ASSERT_TRUE(newcomer.ok());
  auto greeting = (*newcomer)->read(std::chrono::seconds(5));
  ASSERT_TRUE(greeting.ok()) << greeting.error();
  EXPECT_THAT(*greeting, HasSubstr("printer_list"));
  // The blocked workers must be let go before the runtime that owns them is destroyed.
  release.set_value();
  printer_->hold(false);
}

TEST_F(EndpointLifecycle, APrinterNameCannotForgeLogLines) {
  Runtime runtime;
  auto bridge = makeBridge(runtime);
  printer_->caps = fail("get printer capabilities failed: printer \"X\n[09:00:00] Print success\" not found");
  ASSERT_TRUE(bridge->StartServer("0", "").ok());
  auto client = connect(*bridge);
  ASSERT_TRUE(client);
  // The JSON text carries an escaped line break, which the parser turns into a real one inside the
  // printer name.
  client->send("{\"type\":\"get_printer_caps\",\"printer\":\"X\\n[09:00:00] Print success\"}");
  ASSERT_TRUE(client->read().ok());
  bridge.reset();
  const std::string log = testing::readFile(temp_.path() / "Tavenly" / "logs" / "20261215.txt").value_or("");
  size_t forged = 0;
  size_t lines = 0;
  for (size_t at = 0; (at = log.find('\n', at)) != std::string::npos; ++at) ++lines;
  // A forged entry would need a real line break followed by the frozen clock's stamp, so that
  // exact pair is counted.
  for (size_t at = 0; (at = log.find("\n[09:00:00] Print success", at)) != std::string::npos; ++at) ++forged;
  EXPECT_EQ(forged, 0U) << log;
  EXPECT_THAT(log, HasSubstr("Failed to get printer capabilities for 'X\\n[09:00:00] Print success': "));
  // An unreadable log becomes an empty string and would pass the forgery check, so this demands
  // that lines were really written.
  EXPECT_GT(lines, 3U);
}

}  // namespace
}  // namespace tavenly
