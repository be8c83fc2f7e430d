#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tavenly {

// Shell events fanned out to every listener (the browser transport's event streams, a window's
// page). Safe from any thread. Listeners run with the listener table unlocked but one delivery
// at a time, so every listener sees events in one order; they must neither block nor publish.
class ShellEventFeed {
 public:
  using Listener = std::function<void(const std::string& name, const std::string& payloadJson)>;

  // Returns whether only the newest event of `name` matters (a count replaces the one before
  // it): a slow listener may skip older ones, and a new listener starts with the newest.
  static bool latestValueOnly(const std::string& name) { return name == "client_count"; }

  // Delivers the event to every listener subscribed now.
  void publish(const std::string& name, const std::string& payloadJson) {
    std::lock_guard delivering(*deliverMu_);
    std::vector<std::shared_ptr<Listener>> listeners;
    {
      std::lock_guard lock(*mu_);
      if (latestValueOnly(name)) latest_[name] = payloadJson;
      for (const auto& [id, listener] : *listeners_) listeners.push_back(listener);
    }
    for (const auto& listener : listeners) (*listener)(name, payloadJson);
  }

  // Adds `listener` and hands it the newest event of each latest-value kind published so far
  // (a page opened while clients are connected shows their count at once); returns what
  // removes it (safe to call after the feed is gone).
  std::function<void()> subscribe(Listener listener) {
    std::lock_guard delivering(*deliverMu_);
    auto shared = std::make_shared<Listener>(std::move(listener));
    uint64_t id = 0;
    std::map<std::string, std::string> replay;
    {
      std::lock_guard lock(*mu_);
      id = ++lastId_;
      listeners_->emplace(id, shared);
      replay = latest_;
    }
    for (const auto& [name, payload] : replay) (*shared)(name, payload);
    return [mu = std::weak_ptr<std::mutex>(mu_), listeners = std::weak_ptr<Map>(listeners_), id] {
      auto lockOwner = mu.lock();
      auto map = listeners.lock();
      if (!lockOwner || !map) return;
      std::lock_guard held(*lockOwner);
      map->erase(id);
    };
  }

 private:
  using Map = std::map<uint64_t, std::shared_ptr<Listener>>;
  std::shared_ptr<std::mutex> deliverMu_ = std::make_shared<std::mutex>();
  std::shared_ptr<std::mutex> mu_ = std::make_shared<std::mutex>();
  std::shared_ptr<Map> listeners_ = std::make_shared<Map>();
  std::map<std::string, std::string> latest_;  // guarded by mu_
  uint64_t lastId_ = 0;
};

}  // namespace tavenly
