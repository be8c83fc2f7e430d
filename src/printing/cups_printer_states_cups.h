#pragma once

#include <cups/cups.h>

#include <vector>

#include "common/result.h"
#include "printing/printer_backend.h"

namespace tavenly {

// Returns the state of every queue of the scheduler behind `http` with one CUPS-Get-Printers
// request: printer-state 3/4/5 as "idle"/"printing"/"stopped", the reason from
// printer-state-message, else the printer-state-reasons other than "none" joined by ", ", and
// printer-is-accepting-jobs. Fails with the IPP status keyword.
Result<std::vector<PrinterState>> cupsPrinterStates(http_t* http);

}  // namespace tavenly
