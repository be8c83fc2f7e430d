#include "endpoint/endpoint_messages.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/json/serialize.hpp>
#include <cmath>
#include <limits>

#include "common/log_text.h"
#include "common/text.h"

namespace tavenly {
namespace json = boost::json;
namespace {

// Whole numbers that arrived as 2.0 or 1e3 are shown as 2 and 1000, the way clients wrote them.
json::value normalizedNumber(double number) {
  constexpr double kLimit = 9007199254740992.0;  // 2^53: beyond it a double is no exact integer
  if (std::isfinite(number) && std::trunc(number) == number && std::fabs(number) <= kLimit) {
    return static_cast<int64_t>(number);
  }
  return number;
}

json::value sortedCopy(const json::value& value) {
  switch (value.kind()) {
    case json::kind::object: {
      const json::object& source = value.get_object();
      std::vector<std::string_view> names;
      names.reserve(source.size());
      for (const auto& member : source) names.push_back(member.key());
      std::sort(names.begin(), names.end());
      json::object sorted;
      sorted.reserve(names.size());
      for (const auto name : names) sorted.emplace(name, sortedCopy(source.at(name)));
      return sorted;
    }
    case json::kind::array: {
      json::array copy;
      copy.reserve(value.get_array().size());
      for (const auto& item : value.get_array()) copy.push_back(sortedCopy(item));
      return copy;
    }
    case json::kind::double_:
      return normalizedNumber(value.get_double());
    default:
      return value;
  }
}

std::string withLineFeed(std::string text) {
  text.push_back('\n');
  return text;
}

// Longer strings are summarised in the log: a line is for reading, not for the document.
constexpr size_t kLoggedStringLimit = 256;
// The whole copy stays well inside one log line.
constexpr size_t kLoggedCopyLimit = kMaxLogTextBytes / 2;

void appendLoggedString(std::string& out, std::string_view text) {
  if (text.size() > kLoggedStringLimit) {
    out += json::serialize(json::string(fmt::format("<{} chars>", text.size())));
  } else {
    out += json::serialize(json::string(text));
  }
}

// Writes `value` as compact JSON with members sorted by name, numbers in their shortest form
// (2.5, not 2.5E0; whole doubles as integers), long strings summarised; at the top level
// every spelling of "key" is masked and of "content" summarised, as the decoder accepts any.
void appendLogged(std::string& out, const json::value& value, bool topLevel) {
  // Past the cap the rest would be cut anyway; a message of a million elements stops here.
  if (out.size() > kLoggedCopyLimit) return;
  switch (value.kind()) {
    case json::kind::object: {
      const json::object& object = value.get_object();
      std::vector<const json::key_value_pair*> members;
      members.reserve(object.size());
      for (const auto& member : object) members.push_back(&member);
      std::stable_sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->key() < b->key(); });
      out += '{';
      bool first = true;
      for (const json::key_value_pair* member : members) {
        if (out.size() > kLoggedCopyLimit) return;
        if (!first) out += ',';
        first = false;
        appendLoggedString(out, member->key());
        out += ':';
        if (topLevel && equalsIgnoringCase(member->key(), "key")) {
          out += "\"***\"";
        } else if (topLevel && equalsIgnoringCase(member->key(), "content") && member->value().is_string()) {
          out += json::serialize(json::string(fmt::format("<base64, {} chars>", member->value().get_string().size())));
        } else {
          appendLogged(out, member->value(), false);
        }
      }
      out += '}';
      return;
    }
    case json::kind::array: {
      out += '[';
      bool first = true;
      for (const json::value& item : value.get_array()) {
        if (out.size() > kLoggedCopyLimit) return;
        if (!first) out += ',';
        first = false;
        appendLogged(out, item, false);
      }
      out += ']';
      return;
    }
    case json::kind::string:
      appendLoggedString(out, value.get_string());
      return;
    case json::kind::double_: {
      const json::value number = normalizedNumber(value.get_double());
      out += number.is_int64() ? std::to_string(number.get_int64()) : fmt::format("{}", number.get_double());
      return;
    }
    default:
      out += json::serialize(value);
      return;
  }
}

}  // namespace

std::string printerListMessage(const std::vector<PrinterInfo>& printers) {
  json::array data;
  data.reserve(printers.size());
  for (const auto& printer : printers)
    data.push_back(json::object{{"name", printer.name}, {"isDefault", printer.isDefault}});
  json::object message;
  message.emplace("data", std::move(data));
  message.emplace("type", "printer_list");
  return withLineFeed(json::serialize(message));
}

std::string printerCapsMessage(std::string_view printer, const boost::json::object& caps) {
  json::object message;
  message.emplace("data", sortedCopy(caps));
  message.emplace("printer", printer);
  message.emplace("type", "printer_caps");
  return withLineFeed(json::serialize(message));
}

std::string resultMessage(std::string_view status, std::string_view message) {
  json::object result;
  result.emplace("status", status);
  result.emplace("message", message);
  return withLineFeed(json::serialize(result));
}

std::string loggedMessageCopy(const boost::json::value& message) {
  std::string out;
  appendLogged(out, message, true);
  if (out.size() <= kLoggedCopyLimit) return out;
  out.resize(utf8Prefix(out, kLoggedCopyLimit).size());
  out += kShortenedCopyMarker;
  return out;
}

}  // namespace tavenly
