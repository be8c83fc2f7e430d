#pragma once

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/result.h"

namespace tavenly::testing {

// What a desktop panel does with tray icons, on a private session bus of its own: it serves the
// StatusNotifierWatcher that indicators register with, then reads an item's properties and menu
// (com.canonical.dbusmenu) and clicks its items, as a panel does when the user picks one.
class StatusNotifierHost {
 public:
  struct Item {
    std::string busName;
    std::string objectPath;
  };
  struct MenuEntry {
    int32_t id = 0;
    std::string label;
    std::string type;  // "separator" for separators, empty for plain items
  };

  // Starts a session bus (dbus-daemon) and the watcher on it. Fails when the bus cannot start
  // or the watcher's name cannot be owned.
  static Result<std::unique_ptr<StatusNotifierHost>> start();
  ~StatusNotifierHost();
  StatusNotifierHost(const StatusNotifierHost&) = delete;
  StatusNotifierHost& operator=(const StatusNotifierHost&) = delete;

  // Returns the address programs connect to (their DBUS_SESSION_BUS_ADDRESS).
  const std::string& busAddress() const { return address_; }

  // Returns the first item registered with the watcher, waiting up to `limit`; fails with
  // "no item registered" when none came.
  Result<Item> waitForItem(std::chrono::milliseconds limit);

  // Returns the item's property `name` as text (string or object path properties); fails with
  // the bus error.
  Result<std::string> itemText(const Item& item, const std::string& name);

  // Returns the top-level entries of the item's menu, in order; fails with the bus error.
  Result<std::vector<MenuEntry>> menu(const Item& item);

  // Sends a click on menu entry `id`, as a panel does; fails with the bus error.
  Status click(const Item& item, int32_t id);

 private:
  StatusNotifierHost() = default;
  Status serve();
  void registered(const std::string& sender, const std::string& service);

  GSubprocess* daemon_ = nullptr;
  std::string address_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  std::thread loopThread_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<Item> items_;  // guarded by mu_
};

}  // namespace tavenly::testing
