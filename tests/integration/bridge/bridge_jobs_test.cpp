// Print jobs through the whole bridge: endpoint, request decoding and processing, with a
// stand-in printer back end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

using ::testing::Contains;
using testing::encodeBase64;
using testing::FakePrinter;
using ::testing::HasSubstr;
using testing::samplePdf;
using testing::TempDir;
using testing::WsTestClient;

// Runs a real bridge per test with a fake printer behind it and one connected client. The bridge
// calls back from its own threads, so the log and the peers are filled under logMutex_.
class BridgeJobsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BridgeOptions options;
    options.dataDir = [this]() -> Result<std::filesystem::path> { return temp_.path() / "Tavenly"; };
    options.printer = printer_;
    bridge_ = Bridge::NewBridge(std::move(options));
    bridge_->SetLogger([this](const std::string& message) {
      std::lock_guard lock(logMutex_);
      log_.push_back(message);
    });
    bridge_->SetClientConnectCallback([this](const std::string& peer) {
      std::lock_guard lock(logMutex_);
      peers_.push_back(peer);
    });
    // Port "0" lets the system choose a free port, which endpointPort() then reports.
    ASSERT_TRUE(bridge_->StartServer("0", "").ok());
    auto client = WsTestClient::connect(bridge_->endpointPort());
    ASSERT_TRUE(client.ok()) << client.error();
    client_ = std::move(client).value();
    // The endpoint greets a new client with a message. It is read away here, or the first ask()
    // would take it for its answer and each later one would be a message behind.
    ASSERT_TRUE(client_->read().ok());
  }

  // Sends one message and returns the next one received. A failed read comes back as its error
  // text, so a comparison with the expected answer shows what went wrong.
  std::string ask(const std::string& message) {
    client_->send(message);
    auto answer = client_->read();
    return answer ? *answer : answer.error();
  }

  std::vector<std::string> log() {
    std::lock_guard lock(logMutex_);
    return log_;
  }

  // Declared before the bridge, whose destructor still logs through them.
  std::mutex logMutex_;
  std::vector<std::string> log_;
  std::vector<std::string> peers_;
  TempDir temp_;
  std::shared_ptr<FakePrinter> printer_ = std::make_shared<FakePrinter>();
  std::unique_ptr<Bridge> bridge_;
  std::unique_ptr<WsTestClient> client_;
};

TEST_F(BridgeJobsTest, WholeNumbersPassFractionsAndWrongTypesAreRefused) {
  // The page box is in points, 72 to the inch: 612 by 792 is 8.5 by 11 inches, which is the
  // "letter" expected below.
  const std::string pdf = encodeBase64(samplePdf("bridge", 1, "0 0 612 792"));
  // The text stops right after "copies": so that each case can append its value and the two
  // closing braces.
  const std::string job = R"({"type":"print","printer":"Desk","content":")" + pdf + R"(","job":{"name":"J","copies":)";
  EXPECT_EQ(ask(job + "2.0}}"), "{\"status\":\"success\",\"message\":\"Printed successfully\"}\n");
  // 1e1 is another spelling of the whole number 10, so notation does not decide, only the value
  // does.
  EXPECT_EQ(ask(job + "1e1}}"), "{\"status\":\"success\",\"message\":\"Printed successfully\"}\n");
  EXPECT_EQ(ask(job + "2.5}}"), "{\"status\":\"error\",\"message\":\"Invalid request format\"}\n");
  EXPECT_EQ(ask(job + "\"2\"}}"), "{\"status\":\"error\",\"message\":\"Invalid request format\"}\n");
  // A JSON null passes the decoding and is refused only afterwards, for its lack of content, hence
  // the different message.
  EXPECT_EQ(ask("null"), "{\"status\":\"error\",\"message\":\"Content must be a PDF file\"}\n");

  const auto calls = printer_->runs();
  // Of the five requests only the two accepted ones reached the printer.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].options.copies, 2);
  EXPECT_EQ(calls[1].options.copies, 10);
  EXPECT_EQ(calls[0].printer, "Desk");
  EXPECT_EQ(calls[0].jobName, "J");
  EXPECT_EQ(calls[0].options.paper, "letter");  // detected from the page box
  EXPECT_THAT(log(), Contains(HasSubstr("Invalid print request: ")));
  EXPECT_THAT(log(), Contains("Auto paper size detected: letter"));
  ASSERT_EQ(peers_.size(), 1u);
  EXPECT_THAT(peers_[0], HasSubstr("127.0.0.1:"));
}

TEST_F(BridgeJobsTest, EndpointJobsEnterTheRecordWithTheClientsAddressAndAreTold) {
  std::vector<std::string> events;
  bridge_->SetJobCallback([&](const std::string& event, const boost::json::object& job) {
    std::lock_guard lock(logMutex_);
    events.push_back(event + " " + std::string(job.at("state").as_string()));
  });
  const std::string pdf = encodeBase64(samplePdf("recorded", 2));
  EXPECT_EQ(ask(R"({"printer":"Desk","key":"k-991","content":")" + pdf + R"(","job":{"name":"Two pages"}})"),
            "{\"status\":\"success\",\"message\":\"Printed successfully\"}\n");
  // A printer given as a number fails the decoding, yet the attempt is still recorded and
  // announced like a job.
  EXPECT_EQ(ask(R"({"printer":7})"), "{\"status\":\"error\",\"message\":\"Invalid request format\"}\n");

  const std::vector<RecentJob> jobs = bridge_->GetRecentJobs();
  ASSERT_EQ(jobs.size(), 2u);
  // The newest job comes first, so the refused request is at index 0 and the printed one at index
  // 1.
  EXPECT_EQ(jobs[0].result, "Invalid request format");
  EXPECT_EQ(jobs[1].what.name, "Two pages");
  EXPECT_EQ(jobs[1].pages, 2);
  for (const RecentJob& job : jobs) {
    ASSERT_EQ(peers_.size(), 1u);
    EXPECT_EQ(job.what.source, peers_[0]);
  }
  // The events are delivered through the bridge's poster: wait for the last.
  ASSERT_TRUE(testing::waitUntil([&] {
    std::lock_guard lock(logMutex_);
    return events.size() == 4;
  }));
  std::lock_guard lock(logMutex_);
  // The order is fixed because ask() waits for the first job's answer before the second is sent.
  // The refused request also reports a start before its failure.
  EXPECT_EQ(events, (std::vector<std::string>{"job_started printing", "job_finished printed", "job_started printing",
                                              "job_finished failed"}));
}

TEST_F(BridgeJobsTest, ClientsPausingBetweenCopiesHoldNoThreadAndAStopEndsTheirPausesAtOnce) {
  // More clients than the job pool has threads, each waiting an hour for its second copy: once
  // every thread slept through such a pause and other clients' prints went unanswered.
  constexpr size_t kPaused = 135;
  const std::string pdf = encodeBase64(samplePdf("paused"));
  // `rest` is spliced in behind the name, so it is either empty or begins with a comma, as in
  // ,"copies":2.
  auto job = [&](const std::string& name, const std::string& rest) {
    return R"({"printer":"Desk","content":")" + pdf + R"(","job":{"name":")" + name + "\"" + rest + "}}";
  };
  std::vector<std::unique_ptr<WsTestClient>> paused;
  for (size_t i = 0; i < kPaused; ++i) {
    auto client = WsTestClient::connect(bridge_->endpointPort());
    ASSERT_TRUE(client.ok()) << client.error();
    ASSERT_TRUE((*client)->read().ok());
    ASSERT_TRUE((*client)->send(job("paused", R"(,"copies":2,"intervalMs":3600000)")));
    paused.push_back(std::move(client).value());
  }
  // Once every client's first copy has run, what is left of each job is its pause and the second
  // copy.
  ASSERT_TRUE(printer_->waitForRuns(kPaused));

  // 1e12 is 1000000000000 ms, above the limit of 3600000 ms (one hour). The job is refused before
  // its first copy, so it adds no run to the count checked at the end.
  EXPECT_EQ(ask(job("too long", R"(,"copies":2,"intervalMs":1e12)")),
            R"({"status":"error","message":"Interval too long: 1000000000000 ms asked, at most 3600000 ms"})"
            "\n");
  EXPECT_EQ(ask(job("other client", "")), R"({"status":"success","message":"Printed successfully"})"
                                          "\n");
  EXPECT_EQ(printer_->runs().back().jobName, "other client");

  // The bridge's end stops the endpoint and waits for every session and job of it.
  auto ended = std::async(std::launch::async, [this] { bridge_.reset(); });
  // Twenty seconds is far less than the hour each job would still pause, so this holds only if the
  // stop cuts the pauses short.
  ASSERT_EQ(ended.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // 135 first copies and the one job of the other client make 136 runs.
  EXPECT_EQ(printer_->runs().size(), kPaused + 1) << "no second copy after the stop";
  for (auto& client : paused) EXPECT_FALSE(client->read(std::chrono::seconds(5)).ok());
  // A job cut off in its pause is logged as a failure that tells how many copies were done.
  EXPECT_THAT(log(), Contains("Printed 1/2 copies. Error: stopped"));
}

}  // namespace
}  // namespace tavenly
