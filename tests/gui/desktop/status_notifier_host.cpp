/*
 * Stands in for the part of a desktop that shows tray icons, on a private session bus, so that a
 * test can find a program's icon and work its menu. Starting it launches a bus daemon, reads its
 * address, then exports the watcher object and claims the watcher's name from a thread with its
 * own main loop. Items that register are queued by that thread under a mutex, and the test waits
 * for the first. From there the test's thread calls the item directly over the same connection to
 * read its properties, list its menu and click an entry.
 */
#include "status_notifier_host.h"

#include <future>

#include "bus_connection.h"

namespace tavenly::testing {
namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// GDBus checks incoming calls against this description, so the method handler can count on exactly
// one string argument. The interface must stay the first in the node, since it is registered by
// index 0.
constexpr const char* kWatcherXml =
    "<node>"
    " <interface name='org.kde.StatusNotifierWatcher'>"
    "  <method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
    "  <method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
    "  <property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "  <property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "  <property name='ProtocolVersion' type='i' access='read'/>"
    "  <signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
    "  <signal name='StatusNotifierItemUnregistered'><arg type='s'/></signal>"
    "  <signal name='StatusNotifierHostRegistered'/>"
    " </interface>"
    "</node>";

// Owns one GVariant reference.
struct VariantRef {
  // May be null, in which case nothing is released.
  GVariant* value;
  explicit VariantRef(GVariant* v) : value(v) {}
  ~VariantRef() {
    if (value != nullptr) g_variant_unref(value);
  }
  VariantRef(const VariantRef&) = delete;
  VariantRef& operator=(const VariantRef&) = delete;
};

// The lookup lends a pointer into the dictionary, which is copied on return. A missing key or a
// value that is not a string gives an empty string.
std::string textProperty(GVariant* properties, const char* key) {
  const gchar* text = nullptr;
  if (g_variant_lookup(properties, key, "&s", &text)) return text;
  return {};
}

}  // namespace

// A failure at any step returns an error and drops the half-built host, whose destructor releases
// only what was set up.
Result<std::unique_ptr<StatusNotifierHost>> StatusNotifierHost::start() {
  std::unique_ptr<StatusNotifierHost> host(new StatusNotifierHost());
  GError* error = nullptr;
  // The address is printed to standard output, which is the pipe read below. Staying in the
  // foreground keeps the daemon the direct child that the destructor kills.
  host->daemon_ = g_subprocess_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error, "dbus-daemon", "--session", "--nofork",
                                   "--print-address=1", nullptr);
  if (host->daemon_ == nullptr) return fail("dbus-daemon: " + takeGError(error));
  GDataInputStream* out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(host->daemon_));
  // Blocks until the daemon has printed its line, so no connection is tried before there is an
  // address.
  gchar* line = g_data_input_stream_read_line_utf8(out, nullptr, nullptr, &error);
  g_object_unref(out);
  if (line == nullptr) return fail("dbus-daemon printed no address: " + takeGError(error));
  host->address_ = line;
  g_free(line);
  if (Status served = host->serve(); !served) return fail(served.error());
  return host;
}

// Returns only once the watcher is ready to be found or setup has failed; the promise carries the
// outcome from the loop thread.
Status StatusNotifierHost::serve() {
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  std::promise<Status> ready;
  std::future<Status> started = ready.get_future();
  loopThread_ = std::thread([this, &ready] {
    // Objects registered here are served on this thread's context.
    g_main_context_push_thread_default(context_);
    GError* error = nullptr;
    Result<GDBusConnection*> connection = connectToBus(address_);
    // Stored at once, so the destructor closes the connection even if a later step fails.
    if (connection) connection_ = *connection;
    Status status = connection ? Status{} : fail("session bus: " + connection.error());
    if (status) {
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
      static const GDBusInterfaceVTable vtable = {
          +[](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
              GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
            const gchar* argument = nullptr;
            g_variant_get(parameters, "(&s)", &argument);
            // A host's registration is accepted and answered but changes nothing.
            if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
              static_cast<StatusNotifierHost*>(data)->registered(sender, argument);
            }
            // Both methods return nothing, so the reply is empty; without it the caller would wait
            // until its call timed out.
            g_dbus_method_invocation_return_value(invocation, nullptr);
          },
          +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
              gpointer data) -> GVariant* {
            auto* self = static_cast<StatusNotifierHost*>(data);
            if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
            if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
            // The one property left is the list of items. Each is written as bus name and path run
            // together, such as ":1.5/StatusNotifierItem".
            GVariantBuilder names;
            g_variant_builder_init(&names, G_VARIANT_TYPE("as"));
            // This runs on the loop thread, while the test's thread may be reading the same list
            // in waitForItem.
            std::lock_guard lock(self->mu_);
            for (const Item& item : self->items_) {
              g_variant_builder_add(&names, "s", (item.busName + item.objectPath).c_str());
            }
            return g_variant_builder_end(&names);
          },
          nullptr,
          {}};
      // The object is exported before the name is requested, so a program that sees the name
      // appear finds the object behind it.
      const guint id = g_dbus_connection_register_object(connection_, kWatcherPath, node->interfaces[0], &vtable, this,
                                                         nullptr, &error);
      // The registration holds its own reference to the interface, so the parsed node can go.
      g_dbus_node_info_unref(node);
      if (id == 0) status = fail("watcher object: " + takeGError(error));
    }
    if (status) {
      GVariant* reply = g_dbus_connection_call_sync(
          connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", kWatcherName, 4u /* DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
          5000, nullptr, &error);
      // Stays 0 if there is no reply. With queueing refused, any answer but 1 counts as failure,
      // such as the 3 the bus gives when another connection owns the name.
      guint32 answer = 0;
      if (reply != nullptr) {
        g_variant_get(reply, "(u)", &answer);
        g_variant_unref(reply);
      }
      if (reply == nullptr) status = fail("watcher name: " + takeGError(error));
      if (reply != nullptr && answer != 1u /* PRIMARY_OWNER */) status = fail("watcher name taken");
    }
    // Read before the status is moved into the promise, as the moved-from value could no longer be
    // relied on.
    const bool serving = static_cast<bool>(status);
    ready.set_value(std::move(status));
    // Calls that arrive between the export and this point wait in the context and are handled once
    // the loop runs.
    if (serving) g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
  });
  Status status = started.get();
  // After a failure the thread ends by itself. Joining it here leaves it not joinable, which tells
  // the destructor that there is no loop to quit.
  if (!status) loopThread_.join();
  return status;
}

// Works from the users down to what they use: the loop thread first, then the connection, the loop
// and its context, and the daemon last.
StatusNotifierHost::~StatusNotifierHost() {
  if (loopThread_.joinable()) {
    g_main_loop_quit(loop_);
    loopThread_.join();
  }
  if (connection_ != nullptr) {
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
  if (loop_ != nullptr) g_main_loop_unref(loop_);
  if (context_ != nullptr) g_main_context_unref(context_);
  if (daemon_ != nullptr) {
    g_subprocess_force_exit(daemon_);
    // Waits for the killed daemon to be gone, so that it does not outlive the host.
    g_subprocess_wait(daemon_, nullptr, nullptr);
    g_object_unref(daemon_);
  }
}

// Called on the loop thread by the method handler. From sender ":1.5", "/Tray" becomes {":1.5",
// "/Tray"}, while "org.example.Tray" becomes {"org.example.Tray", "/StatusNotifierItem"}. An item
// that registers twice is listed twice.
void StatusNotifierHost::registered(const std::string& sender, const std::string& service) {
  // An item names either its object path (its bus name is the sender's) or its bus name (the
  // path is then the protocol's default).
  Item item = service.front() == '/' ? Item{sender, service} : Item{service, "/StatusNotifierItem"};
  std::lock_guard lock(mu_);
  items_.push_back(std::move(item));
  changed_.notify_all();
}

Result<StatusNotifierHost::Item> StatusNotifierHost::waitForItem(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  // The condition is tested before waiting, so an item that registered earlier is returned at
  // once.
  if (!changed_.wait_for(lock, limit, [this] { return !items_.empty(); })) return fail("no item registered");
  // The item is copied and stays in the list, so a later call returns the same one.
  return items_.front();
}

// Asks the item for one property through the standard Properties interface. The call blocks its
// caller for up to five seconds, while the loop thread goes on serving the watcher.
Result<std::string> StatusNotifierHost::itemText(const Item& item, const std::string& name) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(connection_, item.busName.c_str(), item.objectPath.c_str(),
                                                "org.freedesktop.DBus.Properties", "Get",
                                                g_variant_new("(ss)", "org.kde.StatusNotifierItem", name.c_str()),
                                                G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (reply == nullptr) return fail(takeGError(error));
  // Releases the reply on each way out below, including the one for a wrong type.
  VariantRef owned(reply);
  GVariant* boxed = nullptr;
  g_variant_get(reply, "(v)", &boxed);
  VariantRef value(boxed);
  // Both types are let through because a menu is given as an object path, and GLib reads the text
  // of either with the same call.
  if (!g_variant_is_of_type(boxed, G_VARIANT_TYPE_STRING) && !g_variant_is_of_type(boxed, G_VARIANT_TYPE_OBJECT_PATH))
    return fail(name + " is not text");
  return std::string(g_variant_get_string(boxed, nullptr));
}

// Lists the entries directly under the menu's root, in the order the program gives them. The
// menu's path is asked for on each call, so a changed path is picked up.
Result<std::vector<StatusNotifierHost::MenuEntry>> StatusNotifierHost::menu(const Item& item) {
  Result<std::string> path = itemText(item, "Menu");
  if (!path) return fail("Menu: " + path.error());
  GError* error = nullptr;
  // Limits the answer to the two properties read below; the null ends the array. In the call, 0
  // names the root entry and -1 asks for all levels.
  const gchar* wanted[] = {"label", "type", nullptr};
  GVariant* reply =
      g_dbus_connection_call_sync(connection_, item.busName.c_str(), path->c_str(), "com.canonical.dbusmenu",
                                  "GetLayout", g_variant_new("(ii^as)", 0, -1, wanted), G_VARIANT_TYPE("(u(ia{sv}av))"),
                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (reply == nullptr) return fail(takeGError(error));
  VariantRef owned(reply);
  guint32 revision = 0;
  GVariant* children = nullptr;
  // Skips the root's own number and properties and takes its children as one variant, which must
  // be released separately from the reply.
  g_variant_get(reply, "(u(ia{sv}@av))", &revision, nullptr, nullptr, &children);
  VariantRef ownedChildren(children);
  std::vector<MenuEntry> entries;
  GVariantIter iter;
  g_variant_iter_init(&iter, children);
  for (GVariant* boxed = nullptr; g_variant_iter_next(&iter, "v", &boxed);) {
    // Each step of the iteration hands over a new reference, which is released at the end of the
    // pass.
    VariantRef child(boxed);
    MenuEntry entry;
    GVariant* properties = nullptr;
    // Entries nested below this one are passed over, so a submenu shows up only as its own entry.
    g_variant_get(boxed, "(i@a{sv}av)", &entry.id, &properties, nullptr);
    VariantRef ownedProperties(properties);
    // A property the program leaves out becomes an empty string, so an entry without a type is
    // still listed.
    entry.label = textProperty(properties, "label");
    entry.type = textProperty(properties, "type");
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Sends the event a desktop sends when an entry is chosen; `id` is the number from a MenuEntry
// that menu() returned for the same item.
Status StatusNotifierHost::click(const Item& item, int32_t id) {
  Result<std::string> path = itemText(item, "Menu");
  if (!path) return fail("Menu: " + path.error());
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(connection_, item.busName.c_str(), path->c_str(), "com.canonical.dbusmenu", "Event",
                                  g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr,
                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (reply == nullptr) return fail(takeGError(error));
  g_variant_unref(reply);
  // Success means that the program answered the call, not that the entry's action has finished.
  return {};
}

}  // namespace tavenly::testing
