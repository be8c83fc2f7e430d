#include "shell/headless.h"

#include <cstdio>
#include <string>

#include "bridge/bridge.h"
#include "platform/stop_signal.h"
#include "version.h"

namespace tavenly {

int runHeadless() {
  auto bridge = Bridge::NewBridge();
  bridge->SetLogger([](const std::string& message) {
    // One write per line keeps lines whole when several threads log at once.
    std::string line = message;
    if (line.empty() || line.back() != '\n') line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  });
  bridge->Log(std::string(kProductName) + " " + kVersion + " running headless");
  const std::string port = "1122";
  const std::string key;
  (void)bridge->StartServer(port, key);
  waitForStopSignal();
  (void)bridge->StopServer();
  return 0;
}

}  // namespace tavenly
