/*
 * Reads menu bar labels over the accessibility bus. menuBarEntries asks the session bus for that
 * second bus's address, connects there, takes the registry root's children as the applications and
 * hands each to collect, which walks down depth first and appends to one shared vector. Errors
 * travel up as Result values as far as the application loop, which drops them and goes on with the
 * next application.
 */
#include "accessibility_tree.h"

#include <gio/gio.h>

#include <memory>

#include "bus_connection.h"

namespace tavenly::testing {
namespace {

// Limits a single bus call, not the whole walk: collect makes two calls for each node it visits,
// so a reading can take longer in total.
constexpr int kCallLimitMs = 5000;
// Application, window, the window's box, the menu bar.
constexpr int kMenuBarDepth = 3;

// Both parts are needed to address an object, since different applications can use the same path
// under different bus names.
struct Node {
  std::string busName;
  std::string path;
};

using Connection = std::unique_ptr<GDBusConnection, decltype(&g_object_unref)>;

Result<Connection> connectTo(const std::string& address) {
  Result<GDBusConnection*> connection = connectToBus(address);
  if (!connection) return fail(connection.error());
  return Connection(*connection, &g_object_unref);
}

// Calls `method` of the accessible interface on `node`; returns the reply or the bus error.
Result<GVariant*> call(GDBusConnection* bus, const Node& node, const char* method, const char* replyType) {
  GError* error = nullptr;
  // A reply of another type than replyType comes back as an error, so callers can unpack with the
  // matching format string unchecked. The caller owns the reply and must unref it.
  GVariant* reply = g_dbus_connection_call_sync(bus, node.busName.c_str(), node.path.c_str(),
                                                "org.a11y.atspi.Accessible", method, nullptr, G_VARIANT_TYPE(replyType),
                                                G_DBUS_CALL_FLAGS_NONE, kCallLimitMs, nullptr, &error);
  if (reply == nullptr) return fail(std::string(method) + ": " + takeGError(error));
  return reply;
}

Result<std::vector<Node>> children(GDBusConnection* bus, const Node& node) {
  Result<GVariant*> reply = call(bus, node, "GetChildren", "(a(so))");
  if (!reply) return fail(reply.error());
  std::vector<Node> result;
  GVariantIter* iter = nullptr;
  g_variant_get(*reply, "(a(so))", &iter);
  // The & formats lend pointers into the reply, so each Node copies its strings before the reply
  // is released.
  const gchar* busName = nullptr;
  const gchar* path = nullptr;
  while (g_variant_iter_next(iter, "(&s&o)", &busName, &path)) result.push_back(Node{busName, path});
  g_variant_iter_free(iter);
  g_variant_unref(*reply);
  return result;
}

Result<std::string> text(GDBusConnection* bus, const Node& node, const char* method) {
  Result<GVariant*> reply = call(bus, node, method, "(s)");
  if (!reply) return fail(reply.error());
  const gchar* value = nullptr;
  g_variant_get(*reply, "(&s)", &value);
  std::string result = value;
  g_variant_unref(*reply);
  return result;
}

Result<std::string> name(GDBusConnection* bus, const Node& node) {
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, node.busName.c_str(), node.path.c_str(), "org.freedesktop.DBus.Properties",
                                  "Get", g_variant_new("(ss)", "org.a11y.atspi.Accessible", "Name"),
                                  G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, kCallLimitMs, nullptr, &error);
  if (reply == nullptr) return fail("Name: " + takeGError(error));
  GVariant* boxed = nullptr;
  g_variant_get(reply, "(v)", &boxed);
  // A Name that holds something other than a string reads as an empty label, not as an error.
  std::string result = g_variant_is_of_type(boxed, G_VARIANT_TYPE_STRING) ? g_variant_get_string(boxed, nullptr) : "";
  g_variant_unref(boxed);
  g_variant_unref(reply);
  return result;
}

// Depth is 0 for an application, 1 for its window, 2 for the box and 3 for the menu bar. A failed
// call ends this walk, but labels appended before it stay in entries.
Status collect(GDBusConnection* bus, const Node& node, int depth, std::vector<std::string>& entries) {
  Result<std::string> role = text(bus, node, "GetRoleName");
  if (!role) return fail(role.error());
  Result<std::vector<Node>> below = children(bus, node);
  if (!below) return fail(below.error());
  // Tested before the depth limit, so a menu bar at depth 3 is still read. Only its direct
  // children are named; their submenus are not opened.
  if (*role == "menu bar") {
    for (const Node& entry : *below) {
      Result<std::string> label = name(bus, entry);
      if (!label) return fail(label.error());
      entries.push_back(*label);
    }
    return {};
  }
  if (depth == kMenuBarDepth) return {};
  for (const Node& child : *below) {
    if (Status walked = collect(bus, child, depth + 1, entries); !walked) return walked;
  }
  return {};
}

}  // namespace

Result<std::vector<std::string>> menuBarEntries(const std::string& sessionBusAddress) {
  Result<Connection> session = connectTo(sessionBusAddress);
  if (!session) return fail("session bus: " + session.error());
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(session->get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                                "GetAddress", nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE,
                                                kCallLimitMs, nullptr, &error);
  if (reply == nullptr) return fail("accessibility bus: " + takeGError(error));
  const gchar* address = nullptr;
  g_variant_get(reply, "(&s)", &address);
  Result<Connection> a11y = connectTo(address);
  // The address points into the reply, so the reply is released only after connectTo has used it,
  // and before the error return so that both paths free it.
  g_variant_unref(reply);
  if (!a11y) return fail("accessibility bus: " + a11y.error());

  const Node desktop{"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"};
  Result<std::vector<Node>> applications = children(a11y->get(), desktop);
  if (!applications) return fail(applications.error());
  std::vector<std::string> entries;
  for (const Node& application : *applications) {
    // An application that ends while the tree is read shows nothing; the caller compares what
    // was found with what it expects.
    (void)collect(a11y->get(), application, 0, entries);
  }
  return entries;
}

}  // namespace tavenly::testing
