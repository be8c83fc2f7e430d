#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "forwarder/remote_forwarder.h"
#include "forwarder_harness.h"
#include "support/fake_cloud_server.h"

namespace tavenly::testing {

inline constexpr const char* kSecret = "s3cret-key-value";
inline constexpr const char* kToken = "tok-123";

// A forwarder wired to a fake printer and a recorded log, against one fake cloud server.
class ForwarderTest : public ::testing::Test {
 protected:
  // A printer whose capabilities the forwarder can read, and one it cannot.
  ForwarderTest() {
    printer_.printers = std::vector<PrinterInfo>{{"Office", true}, {"Broken", false}};
    printer_.caps = boost::json::object{{"colorSupported", true}, {"duplexSupported", false}};
    printer_.unreachable["Broken"] = "printer is unreachable";
  }

  void TearDown() override {
    forwarder_.reset();
    // Whatever happened, the credentials never reached the event log.
    const std::string log = log_.all();
    EXPECT_EQ(log.find(kSecret), std::string::npos) << log;
    EXPECT_EQ(log.find(kToken), std::string::npos) << log;
  }

  RemoteForwarder& forwarder(ForwarderTiming timing = shortTiming(), std::map<std::string, std::string> env = {}) {
    ForwarderServices services;
    services.executor = io_.executor();
    services.listPrinters = [this] { return printer_.getPrintersPlatform(); };
    services.printerCapabilities = [this](const std::string& name) {
      return printer_.getPrinterCapabilitiesPlatform(name);
    };
    services.printTask = makeTaskPrinter(jobs_);
    services.log = log_.sink();
    services.env = [env](const std::string& name) -> std::optional<std::string> {
      auto found = env.find(name);
      if (found == env.end()) return std::nullopt;
      return found->second;
    };
    services.timing = timing;
    forwarder_ = std::make_unique<RemoteForwarder>(std::move(services));
    return *forwarder_;
  }

  static RemoteSettings settingsFor(const std::string& server, const std::string& clientName = "Front Desk") {
    RemoteSettings settings;
    settings.autoConnect = true;
    settings.server = server;
    settings.clientID = "CLIENT-1";
    settings.secretKey = kSecret;
    settings.clientName = clientName;
    return settings;
  }

  // Starts the forwarder against `server` and returns the first session after its printer report.
  std::shared_ptr<FakeSession> connect(FakeCloudServer& server, ForwarderTiming timing = shortTiming()) {
    forwarder(timing).StartRemoteForwarderWithSettings(settingsFor(server.baseURL()), false);
    auto session = server.nextSession();
    EXPECT_TRUE(session) << log_.all();
    if (session) {
      EXPECT_TRUE(session->nextWithCmd("report_printers").ok());
    }
    return session;
  }

  IoThreads io_;
  FakePrinter printer_;
  LogRecorder log_;
  PrintJobService jobs_{printer_, log_.sink()};
  std::unique_ptr<RemoteForwarder> forwarder_;
};

}  // namespace tavenly::testing
