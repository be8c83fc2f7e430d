/*
 * Asks the scheduler for its queues in a single request and folds the flat attribute list of the
 * answer into one PrinterState per queue. The loop gathers one printer's values in locals, and a
 * flush at each separator and after the last attribute turns them into a finished entry and resets
 * them. The state word and the reason are worked out only in the flush, because the attributes
 * they need may arrive in any order.
 */
#include "printing/cups_printer_states_cups.h"

#include <string>

#include "printing/cups_ipp_cups.h"

namespace tavenly {
namespace {

// Any value other than processing or stopped, even an unknown one, reads as idle.
std::string stateWord(int state) {
  switch (state) {
    case IPP_PSTATE_PROCESSING:
      return "printing";
    case IPP_PSTATE_STOPPED:
      return "stopped";
    default:
      return "idle";
  }
}

// The printer's own message wins over the keywords. Without one, the reasons "none", "media-low",
// "toner-low" give "media-low, toner-low", and "none" alone gives an empty text.
std::string reasonText(const std::string& message, const std::vector<std::string>& reasons) {
  if (!message.empty()) return message;
  std::string joined;
  for (const std::string& reason : reasons) {
    if (reason == "none") continue;
    if (!joined.empty()) joined += ", ";
    joined += reason;
  }
  return joined;
}

}  // namespace

Result<std::vector<PrinterState>> cupsPrinterStates(http_t* http) {
  static const char* const requested[] = {"printer-name", "printer-state", "printer-state-message",
                                          "printer-state-reasons", "printer-is-accepting-jobs"};
  ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                static_cast<int>(std::size(requested)), nullptr, requested);
  // cupsDoRequest frees the request, so only the response needs an owner here.
  IppMessage response(cupsDoRequest(http, request, "/"));
  const ipp_status_t status = cupsLastError();
  // A scheduler with no queues answers not-found: that is an empty list, not a failure.
  if (status == IPP_STATUS_ERROR_NOT_FOUND) return std::vector<PrinterState>{};
  // The successful status codes end at IPP_STATUS_OK_EVENTS_COMPLETE, so a larger one is a failure
  // even when a response came with it.
  if (!response || status > IPP_STATUS_OK_EVENTS_COMPLETE) return fail(ippErrorString(status));

  std::vector<PrinterState> states;
  PrinterState current;
  std::string message;
  std::vector<std::string> reasons;
  int state = IPP_PSTATE_IDLE;
  const auto flush = [&] {
    // A group without a printer name adds no entry, so a separator before the first printer or two
    // in a row do no harm.
    if (!current.name.empty()) {
      current.state = stateWord(state);
      current.reason = reasonText(message, reasons);
      states.push_back(std::move(current));
    }
    // Everything is reset, so that a printer which leaves out an attribute does not inherit the
    // value of the one before it.
    current = PrinterState{};
    message.clear();
    reasons.clear();
    state = IPP_PSTATE_IDLE;
  };
  // The answer is one attribute group per printer, separated by attributes without a name.
  for (ipp_attribute_t* attr = ippFirstAttribute(response.get()); attr != nullptr;
       attr = ippNextAttribute(response.get())) {
    const char* name = ippGetName(attr);
    if (name == nullptr) {
      flush();
      continue;
    }
    // The operation group that opens a response (charset, language) describes no printer.
    if (ippGetGroupTag(attr) != IPP_TAG_PRINTER) continue;
    const std::string_view key(name);
    if (key == "printer-name") {
      const char* value = ippGetString(attr, 0, nullptr);
      current.name = value != nullptr ? value : "";
    } else if (key == "printer-state") {
      state = ippGetInteger(attr, 0);
    } else if (key == "printer-state-message") {
      const char* value = ippGetString(attr, 0, nullptr);
      message = value != nullptr ? value : "";
    } else if (key == "printer-state-reasons") {
      for (int i = 0; i < ippGetCount(attr); ++i) {
        if (const char* value = ippGetString(attr, i, nullptr)) reasons.emplace_back(value);
      }
    } else if (key == "printer-is-accepting-jobs") {
      current.acceptingJobs = ippGetBoolean(attr, 0) != 0;
    }
  }
  // No separator follows the last printer, so its entry is added here.
  flush();
  return states;
}

}  // namespace tavenly
