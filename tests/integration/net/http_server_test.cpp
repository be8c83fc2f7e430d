// The HTTP server under the control service, with the program's own time limits: peers that
// connect and say nothing must not keep real clients waiting.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "net/http_server.h"
#include "net/runtime.h"
#include "support/raw_client.h"

namespace tavenly {
namespace {

using ::testing::HasSubstr;
using testing::RawClient;

class SlowClients : public ::testing::Test {
 protected:
  void SetUp() override {
    HttpServerConfig config;
    config.scope = ListenScope::loopbackOnly;
    config.maxPendingRequests = 4;
    config.handler = [](const std::shared_ptr<HttpSession>& session, HttpRequest request) {
      HttpResponse response(boost::beast::http::status::ok, request.version());
      response.keep_alive(request.keep_alive());
      response.body() = "answered";
      response.prepare_payload();
      session->respond(std::move(response));
    };
    auto started = HttpServer::start(runtime_.executor(), std::move(config));
    ASSERT_TRUE(started.ok()) << started.error();
    server_ = std::move(*started);
  }
  void TearDown() override {
    if (server_) server_->stop();
  }

  Runtime runtime_;
  std::shared_ptr<HttpServer> server_;
};

TEST_F(SlowClients, SilentConnectionsAreClosedSoonAndFreeTheirSlots) {
  // Twice as many silent peers as slots: the second half waits in the backlog behind the first.
  std::vector<std::unique_ptr<RawClient>> silent;
  for (int i = 0; i < 8; ++i) silent.push_back(std::make_unique<RawClient>(server_->port()));
  RawClient client(server_->port());
  ASSERT_TRUE(client.send("GET /api/forwarder/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  EXPECT_THAT(client.readUntil("answered", std::chrono::seconds(20)), HasSubstr("200 OK"));
  for (auto& peer : silent) EXPECT_TRUE(peer->closedWithin(std::chrono::seconds(20)));
}

TEST_F(SlowClients, AKeptConnectionThatGoesQuietIsClosedButOneInUseIsServed) {
  RawClient kept(server_->port());
  const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_TRUE(kept.send(request));
  ASSERT_THAT(kept.readUntil("answered"), HasSubstr("200 OK"));
  ASSERT_TRUE(kept.send(request));  // the same connection serves the next request
  ASSERT_THAT(kept.readUntil("answered"), HasSubstr("200 OK"));
  EXPECT_TRUE(kept.closedWithin(std::chrono::seconds(20)));
}

}  // namespace
}  // namespace tavenly
