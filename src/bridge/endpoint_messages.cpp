/*
 * Turns printer data and results into JSON text for endpoint clients, and a message into text for
 * the log. Boost.JSON serializes an object in insertion order, so the order of the emplace calls
 * is the order in the text. The three messages built for clients end in a line feed; the log copy
 * does not.
 */
#include "bridge/endpoint_messages.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/json/serialize.hpp>
#include <cmath>
#include <limits>

namespace tavenly {
namespace json = boost::json;
namespace {

// Whole numbers that arrived as 2.0 or 1e3 are shown as 2 and 1000, the way clients wrote them.
json::value normalizedNumber(double number) {
  constexpr double kLimit = 9007199254740992.0;  // 2^53: beyond it a double is no exact integer
  // Only finite whole numbers up to 2^53 in size become integers, so the cast cannot overflow:
  // -0.0 gives 0, while 2.5, NaN and 1e300 stay doubles.
  if (std::isfinite(number) && std::trunc(number) == number && std::fabs(number) <= kLimit) {
    return static_cast<int64_t>(number);
  }
  return number;
}

// Rebuilds the value recursively with the member names of each object in byte order; arrays keep
// their order. For example {"b":1.0,"a":2} becomes {"a":2,"b":1}.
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
  // The three outer names are already emplaced in alphabetical order, so only caps needs sorting.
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

// Replaces a "key" with stars and a string "content" with its length before anything is
// serialized: a content of "abcd" shows as <base64, 4 chars>, counting encoded characters, not
// decoded bytes. A message that is no object has no members to replace and is only sorted.
std::string loggedMessageCopy(const boost::json::value& message) {
  const json::object* object = message.if_object();
  if (object == nullptr) return json::serialize(sortedCopy(message));
  // Built member by member so the document itself is never copied.
  json::object shown;
  for (const auto& member : *object) {
    if (member.key() == "key") {
      shown.emplace(member.key(), "***");
    } else if (member.key() == "content" && member.value().is_string()) {
      shown.emplace(member.key(), fmt::format("<base64, {} chars>", member.value().get_string().size()));
    } else {
      shown.emplace(member.key(), member.value());
    }
  }
  return json::serialize(sortedCopy(shown));
}

}  // namespace tavenly
