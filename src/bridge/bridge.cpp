#include "bridge/bridge.h"

#include <utility>

#include "logstore/data_dir.h"

namespace tavenly {
namespace {

BridgeOptions withDefaults(BridgeOptions options) {
  if (!options.dataDir) options.dataDir = [] { return dataDirPath(); };
  if (!options.clock) options.clock = systemNow;
  if (!options.logFallback) options.logFallback = writeToStandardError;
  return options;
}

}  // namespace

std::unique_ptr<Bridge> Bridge::NewBridge(BridgeOptions options) {
  std::unique_ptr<Bridge> bridge(new Bridge(withDefaults(std::move(options))));
  bridge->logStore_.ensureLogDir();
  return bridge;
}

Bridge::Bridge(BridgeOptions options)
    : logStore_(std::move(options.dataDir), std::move(options.clock)),
      eventLog_(logStore_, std::move(options.logFallback)),
      printer_(std::move(options.printer)) {
  // The back end logs through the bridge, so it can only be made once the bridge exists.
  if (!printer_) printer_ = makePlatformPrinterBackend(logSink());
}

void Bridge::SetLogger(LogSink callback) { eventLog_.setCallback(std::move(callback)); }

void Bridge::updateClientCount(int64_t delta) {
  int64_t now = 0;
  {
    std::lock_guard lock(countMu);
    clientCount_ += delta;
    now = clientCount_;
  }
  if (onCountChange) onCountChange(now);
}

int64_t Bridge::clientCount() const {
  std::lock_guard lock(countMu);
  return clientCount_;
}

std::string Bridge::port() const {
  std::lock_guard lock(mu);
  return port_;
}

std::string Bridge::key() const {
  std::lock_guard lock(mu);
  return key_;
}

void Bridge::setEndpointAddress(std::string port, std::string key) {
  std::lock_guard lock(mu);
  port_ = std::move(port);
  key_ = std::move(key);
}

}  // namespace tavenly
