/*
 * Turns the forwarder's messages into JSON text and reads the server's answers back. Incoming text
 * passes through parseObject, which settles what counts as an object; the token and the task's id
 * are then taken out by textMember, so their errors read alike. Outgoing messages are built as
 * plain objects and get their member order in encodeWireMessage, while the login body is
 * serialised directly. The functions share no state and report bad input through Result.
 */
#include "forwarder/wire_json.h"

#include <algorithm>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <cctype>
#include <utility>
#include <vector>

#include "common/text.h"
#include "settings/device_id.h"

namespace tavenly {
namespace {

namespace json = boost::json;

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The casts matter: std::tolower is undefined for negative values, which a plain char
           // holds for non-ASCII bytes where it is signed.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Finds a member the way the server's records are matched: the exact name first, then any
// spelling that differs only in letter case.
const json::value* findMember(const json::object& object, std::string_view name) {
  if (const auto* exact = object.if_contains(name)) return exact;
  // Without an exact match the first one in the object's order wins: of "Token" and "TOKEN", the
  // one that stands earlier.
  for (const auto& member : object) {
    if (equalsIgnoringCase(member.key(), name)) return &member.value();
  }
  return nullptr;
}

const char* kindOf(const json::value& value) {
  switch (value.kind()) {
    case json::kind::null:
      return "null";
    case json::kind::bool_:
      return "bool";
    case json::kind::int64:
    case json::kind::uint64:
    case json::kind::double_:
      return "number";
    case json::kind::string:
      return "string";
    case json::kind::array:
      return "array";
    case json::kind::object:
      return "object";
  }
  return "value";
}

Result<std::string> textMember(const json::object& object, std::string_view name) {
  const json::value* value = findMember(object, name);
  // A missing member and a null one both give the empty text, so callers cannot tell them apart.
  if (!value || value->is_null()) return std::string();
  if (!value->is_string()) {
    return fail("cannot decode " + std::string(name) + ": expected string, got " + kindOf(*value));
  }
  return std::string(value->get_string());
}

// Appends to `out` and calls itself for nested values, so objects inside arrays are ordered too:
// {"b":1,"a":[{"d":2,"c":3}]} becomes {"a":[{"c":3,"d":2}],"b":1}. Array elements keep their
// order.
void serializeSorted(const json::value& value, std::string& out) {
  if (value.is_object()) {
    const json::object& object = value.get_object();
    // Pointers are sorted rather than members, so nothing is copied; they hold because the object
    // is not changed meanwhile.
    std::vector<const json::key_value_pair*> members;
    members.reserve(object.size());
    for (const auto& member : object) members.push_back(&member);
    std::sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->key() < b->key(); });
    out += '{';
    for (size_t i = 0; i < members.size(); ++i) {
      if (i) out += ',';
      // Serialising the name adds its quotes and escapes.
      out += json::serialize(json::string_view(members[i]->key()));
      out += ':';
      serializeSorted(members[i]->value(), out);
    }
    out += '}';
  } else if (value.is_array()) {
    out += '[';
    bool first = true;
    for (const auto& element : value.get_array()) {
      if (!first) out += ',';
      first = false;
      serializeSorted(element, out);
    }
    out += ']';
  } else {
    out += json::serialize(value);
  }
}

Result<json::object> parseObject(std::string_view text, const char* what) {
  boost::system::error_code ec;
  json::value parsed = json::parse(text, ec);
  if (ec) return fail(std::string(what) + ": " + ec.message());
  if (parsed.is_null()) return json::object();
  if (!parsed.is_object()) return fail(std::string(what) + ": expected a json object, got " + kindOf(parsed));
  return std::move(parsed.get_object());
}

}  // namespace

std::string encodeWireMessage(const json::value& value) {
  std::string out;
  serializeSorted(value, out);
  out += '\n';
  return out;
}

std::string loginBody(const RemoteConfig& config) {
  json::object body;
  // The same texts as the connection's headers, which cannot carry control characters.
  body["client_id"] = withoutControlCharacters(config.ClientID);
  const std::string name = withoutControlCharacters(config.ClientName);
  if (!name.empty()) body["client_name"] = name;
  // Goes in unfiltered: it travels only in the body, where JSON escapes control characters.
  body["secret_key"] = config.SecretKey;
  // Plain serialising keeps the order of insertion, so the assignments above fix the order on the
  // wire.
  return json::serialize(body);
}

Result<std::string> decodeLoginToken(std::string_view body) {
  auto object = parseObject(body, "invalid login response");
  if (!object) return fail(object.error());
  return textMember(*object, "token");
}

Result<json::object> parseWireMessage(std::string_view text) { return parseObject(text, "invalid message"); }

std::string messageCommand(const json::object& message) {
  const auto* cmd = message.if_contains("cmd");
  if (!cmd || !cmd->is_string()) return {};
  std::string command(trimSpace(std::string_view(cmd->get_string())));
  for (char& c : command) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return command;
}

Result<std::string> decodeTaskID(const json::object& task) {
  // Checked for its type only: {"cmd":5,"task_id":"a"} fails with "cannot decode cmd: expected
  // string, got number" although the id is good.
  if (auto cmd = textMember(task, "cmd"); !cmd) return fail(cmd.error());
  return textMember(task, "task_id");
}

json::object resultMessage(const std::string& taskID, const TaskAnswer& answer) {
  return {{"cmd", "report_result"},
          {"message", answer.message},
          {"status", answer.success ? "success" : "failed"},
          {"task_id", taskID}};
}

json::object printerEntry(const std::string& name, json::object capabilities) {
  // Only the name and the capabilities vary; the other members are the same for every printer.
  return {{"capabilities", std::move(capabilities)},
          {"is_ready", true},
          {"paper_spec", ""},
          {"printer_name", name},
          {"printer_type", "system"},
          {"supported_format", "pdf"}};
}

}  // namespace tavenly
