// Print jobs through the whole bridge: endpoint, request decoding and processing, with a
// stand-in printer back end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "bridge/bridge.h"
#include "support/base64_encode.h"
#include "support/clock.h"
#include "support/fake_printer.h"
#include "support/pdf_fixture.h"
#include "support/temp_dir.h"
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
    ASSERT_TRUE(bridge_->StartServer("0", "").ok());
    auto client = WsTestClient::connect(bridge_->endpointPort());
    ASSERT_TRUE(client.ok()) << client.error();
    client_ = std::move(client).value();
    ASSERT_TRUE(client_->read().ok());
  }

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
  const std::string pdf = encodeBase64(samplePdf("bridge", 1, "0 0 612 792"));
  const std::string job = R"({"type":"print","printer":"Desk","content":")" + pdf + R"(","job":{"name":"J","copies":)";
  EXPECT_EQ(ask(job + "2.0}}"), "{\"status\":\"success\",\"message\":\"Printed successfully\"}\n");
  EXPECT_EQ(ask(job + "1e1}}"), "{\"status\":\"success\",\"message\":\"Printed successfully\"}\n");
  EXPECT_EQ(ask(job + "2.5}}"), "{\"status\":\"error\",\"message\":\"Invalid request format\"}\n");
  EXPECT_EQ(ask(job + "\"2\"}}"), "{\"status\":\"error\",\"message\":\"Invalid request format\"}\n");
  EXPECT_EQ(ask("null"), "{\"status\":\"error\",\"message\":\"Content must be a PDF file\"}\n");

  const auto calls = printer_->runs();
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

}  // namespace
}  // namespace tavenly
