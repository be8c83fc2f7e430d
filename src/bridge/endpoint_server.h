#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "bridge/ws_endpoint.h"
#include "common/result.h"
#include "net/worker_pool.h"

namespace tavenly {

class WsSession;

// One run of the endpoint, from a start to a stop: its own io_context, listener and I/O
// threads. Sessions keep it alive, so the io_context outlives every socket, even those of
// sessions whose print job is still running on a worker when the endpoint stops.
class EndpointServer : public std::enable_shared_from_this<EndpointServer> {
 public:
  EndpointServer(std::shared_ptr<const EndpointServices> services, WorkerPool& workers, std::string key);
  ~EndpointServer();
  EndpointServer(const EndpointServer&) = delete;
  EndpointServer& operator=(const EndpointServer&) = delete;

  // Binds every interface on `port` and listens. Fails with the system's reason.
  Status listen(uint16_t port);

  // Starts accepting clients on `ioThreads` threads.
  void start(size_t ioThreads);

  // Closes the listener and every session and joins the I/O threads.
  void stop();

  // Returns the port bound by listen().
  uint16_t port() const { return port_; }

  const EndpointServices& services() const { return *services_; }
  const std::string& key() const { return key_; }
  WorkerPool& workers() { return workers_; }

  // Queues `handler` on a session's strand unless the endpoint has stopped, in which case
  // nothing runs the strand any more and the caller must wind the session up itself.
  // Returns whether the handler was queued.
  template <class Executor, class Handler>
  bool postUnlessStopped(const Executor& executor, Handler&& handler) {
    std::lock_guard lock(sessionsMu_);
    if (stopped_) return false;
    boost::asio::post(executor, std::forward<Handler>(handler));
    return true;
  }

  // Forgets a session that has ended.
  void forget(const WsSession* session);

 private:
  void acceptNext();

  std::shared_ptr<const EndpointServices> services_;
  WorkerPool& workers_;
  const std::string key_;
  boost::asio::io_context ioc_;
  boost::asio::ip::tcp::acceptor acceptor_;
  uint16_t port_ = 0;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard_;
  std::vector<std::thread> threads_;

  std::mutex sessionsMu_;  // guards stopped_ and sessions_
  bool stopped_ = false;
  std::unordered_map<const WsSession*, std::weak_ptr<WsSession>> sessions_;
};

}  // namespace tavenly
