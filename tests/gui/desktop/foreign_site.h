#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavenly::testing {

// A web site on a loopback port that a hostile page would come from: every request is recorded,
// and every page it serves tries the program's bindings and sends what it got back to the site.
class ForeignSite {
 public:
  ForeignSite();
  ~ForeignSite();
  ForeignSite(const ForeignSite&) = delete;
  ForeignSite& operator=(const ForeignSite&) = delete;

  uint16_t port() const { return port_; }
  std::string url(const std::string& path) const;

  // The request targets received so far ("/path?query"), in order.
  std::vector<std::string> requests() const;

 private:
  void serve();

  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mu_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace tavenly::testing
