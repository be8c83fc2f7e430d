#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/log_sink.h"
#include "common/result.h"
#include "net/worker_pool.h"
#include "printing/printer_backend.h"

namespace tavenly {

class EndpointServer;

// The answer to one print job message.
struct JobAnswer {
  bool success = false;
  std::string message;
};

// What the endpoint needs from the rest of the program; every member must be set and safe to
// call from several threads at once. The blocking ones run on worker threads.
struct EndpointServices {
  std::function<Result<std::vector<PrinterInfo>>()> getPrinters;
  std::function<Result<boost::json::object>(const std::string& printer)> getPrinterCapabilities;
  // Decodes and prints one job message (any message that is no printer query).
  // Takes the message by value so a large document can be freed as soon as it is decoded.
  std::function<JobAnswer(boost::json::value message)> printJob;
  LogSink log;
  std::function<void(int64_t delta)> updateClientCount;
  std::function<void(const std::string& peer)> onClientConnect;  // may be empty
};

// The WebSocket print endpoint: "/ws" on a TCP port of every interface. Clients present the
// key in the query; with no key set only clients on this machine are admitted. Each client is
// greeted with the printer list and its messages are answered strictly in order, while
// printer queries and printing run on worker threads so no client holds back another.
class WsEndpoint {
 public:
  static constexpr size_t kMaxMessageBytes = size_t{256} * 1024 * 1024;

  explicit WsEndpoint(EndpointServices services);
  ~WsEndpoint();
  WsEndpoint(const WsEndpoint&) = delete;
  WsEndpoint& operator=(const WsEndpoint&) = delete;

  // Binds the port ("0" lets the system choose) and starts serving. Fails with
  // "server already running", "invalid port: P", or the bind error (also logged as
  // "Server error: %v"), in which case the endpoint stays stopped.
  Status StartServer(const std::string& port, const std::string& key);

  // Closes every connection and the listener and returns once the I/O threads have ended
  // (print jobs still running finish on their own). Stopping a stopped endpoint succeeds.
  Status StopServer();

  // Returns whether the endpoint is serving.
  bool running() const;

  // Returns the port the endpoint listens on (the system's choice for "0"); 0 when stopped.
  uint16_t listeningPort() const;

 private:
  std::shared_ptr<const EndpointServices> services_;
  WorkerPool workers_;
  mutable std::mutex mu;  // guards server_
  std::shared_ptr<EndpointServer> server_;
};

}  // namespace tavenly
