#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace tavenly {

// Shell events fanned out to every listener (the browser transport's event streams, a window's
// page). Safe from any thread; listeners are called with no lock held and must not block.
class ShellEventFeed {
 public:
  using Listener = std::function<void(const std::string& name, const std::string& payloadJson)>;

  // Delivers the event to every listener subscribed now.
  void publish(const std::string& name, const std::string& payloadJson) {
    std::vector<std::shared_ptr<Listener>> listeners;
    {
      std::lock_guard lock(*mu_);
      for (const auto& [id, listener] : *listeners_) listeners.push_back(listener);
    }
    for (const auto& listener : listeners) (*listener)(name, payloadJson);
  }

  // Adds `listener`; returns what removes it (safe to call after the feed is gone).
  std::function<void()> subscribe(Listener listener) {
    std::lock_guard lock(*mu_);
    const uint64_t id = ++lastId_;
    listeners_->emplace(id, std::make_shared<Listener>(std::move(listener)));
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
  std::shared_ptr<std::mutex> mu_ = std::make_shared<std::mutex>();
  std::shared_ptr<Map> listeners_ = std::make_shared<Map>();
  uint64_t lastId_ = 0;
};

}  // namespace tavenly
