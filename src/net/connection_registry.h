#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace tavenly {

// Something a server can close from any thread: the pending I/O then fails and the owner ends.
class Closable {
 public:
  virtual ~Closable() = default;
  virtual void close() = 0;
};

// The open connections of one server, so a stop can close every one of them, those still in
// their request phase included. Once closed, a connection registered late is closed at once.
class ConnectionRegistry {
 public:
  // Registers `connection` and returns its id for forget(); closes it at once (and returns 0)
  // when the registry is already closed.
  uint64_t add(const std::shared_ptr<Closable>& connection) {
    {
      std::lock_guard lock(mutex_);
      if (!closed_) {
        const uint64_t id = ++lastId_;
        connections_.emplace(id, connection);
        return id;
      }
    }
    connection->close();
    return 0;
  }

  // Forgets a connection that has ended.
  void forget(uint64_t id) {
    std::lock_guard lock(mutex_);
    connections_.erase(id);
  }

  // Closes every registered connection and every later one. Never waits.
  void closeAll() {
    std::vector<std::shared_ptr<Closable>> live;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      for (auto& [id, weak] : connections_) {
        if (auto connection = weak.lock()) live.push_back(std::move(connection));
      }
      connections_.clear();
    }
    for (auto& connection : live) connection->close();
  }

  // Returns how many connections are registered now.
  size_t size() const {
    std::lock_guard lock(mutex_);
    return connections_.size();
  }

 private:
  mutable std::mutex mutex_;
  bool closed_ = false;
  uint64_t lastId_ = 0;
  std::unordered_map<uint64_t, std::weak_ptr<Closable>> connections_;
};

}  // namespace tavenly
