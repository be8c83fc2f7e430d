/*
 * Turns the JSON text that a printer query printed into PrinterState values. A parse error goes
 * back to the caller; otherwise each object, alone or inside an array, is mapped from its Name,
 * Status and Jobs members, and one whose trimmed name is empty is dropped. A member that is absent
 * or of another type reads as empty or zero, so one odd entry doesn't fail the list.
 */
#include "printing/windows_printer_states.h"

#include <algorithm>
#include <array>
#include <boost/json.hpp>
#include <string>

#include "common/text.h"
#include "printing/json_members.h"

namespace tavenly {
namespace json = boost::json;
namespace {

constexpr std::array<std::string_view, 6> kWorkingWords{"Printing", "Busy",   "Processing",
                                                        "IOActive", "Warmup", "Initializing"};

std::string textMember(const json::object& object, std::string_view key) {
  const json::value* value = object.if_contains(key);
  if (value == nullptr || !value->is_string()) return {};
  return std::string(value->get_string());
}

int64_t countMember(const json::object& object, std::string_view key) {
  const json::value* value = object.if_contains(key);
  if (value == nullptr) return 0;
  if (value->is_int64()) return value->get_int64();
  if (value->is_uint64()) return static_cast<int64_t>(value->get_uint64());
  return 0;
}

// Jobs count only while the status is blank or "Normal": "Normal" with 2 jobs gives "printing",
// but "Paused" with 2 jobs gives "stopped" with the reason "Paused".
PrinterState stateOf(const json::object& object) {
  PrinterState state;
  state.name = std::string(trimSpace(textMember(object, "Name")));
  const std::string status(trimSpace(textMember(object, "Status")));
  const bool busy = countMember(object, "Jobs") > 0;
  if (status.empty() || status == "Normal") {
    state.state = busy ? "printing" : "idle";
  } else if (std::find(kWorkingWords.begin(), kWorkingWords.end(), status) != kWorkingWords.end()) {
    state.state = "printing";
  } else {
    state.state = "stopped";
    state.reason = status;
  }
  state.acceptingJobs = status != "PendingDeletion" && status != "Offline";
  return state;
}

}  // namespace

Result<std::vector<PrinterState>> parsePowerShellPrinterStates(std::string_view text) {
  Result<json::value> value = parseJson(text);
  if (!value) return fail(value.error());
  std::vector<PrinterState> states;
  const auto add = [&](const json::value& element) {
    if (!element.is_object()) return;
    PrinterState state = stateOf(element.get_object());
    if (!state.name.empty()) states.push_back(std::move(state));
  };
  // ConvertTo-Json writes a lone printer as a bare object, not as an array of one, so both shapes
  // are read.
  if (value->is_array()) {
    for (const json::value& element : value->get_array()) add(element);
  } else {
    add(*value);
  }
  return states;
}

}  // namespace tavenly
