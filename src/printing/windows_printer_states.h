#pragma once

#include <string_view>
#include <vector>

#include "common/result.h"
#include "printing/printer_backend.h"

namespace tavenly {

// The PowerShell command that lists every printer's name, status word and job count as JSON.
// The status is written as its name ("Normal", "Paused", "Offline" ...), not as the enum's number.
inline constexpr const char* kPowerShellPrinterStatesCommand =
    "Get-Printer | ForEach-Object { [pscustomobject]@{ Name = $_.Name; Status = [string]$_.PrinterStatus; "
    "Jobs = [int]$_.JobCount } } | ConvertTo-Json -Depth 3";

// Returns the states in that command's output (an array of {Name, Status, Jobs} or one such
// object; entries with a blank Name left out): "Normal" (or no status) is "idle", or "printing"
// while the printer has jobs; "Printing", "Busy", "Processing", "IOActive", "Warmup" and
// "WaitingForUser"-like working words are "printing"; every other word ("Paused", "Error",
// "Offline", "PaperJam" ...) is "stopped" with the word as the reason. Only "PendingDeletion"
// and "Offline" refuse jobs. Fails with the JSON error ("unexpected end of JSON input" for no output).
Result<std::vector<PrinterState>> parsePowerShellPrinterStates(std::string_view text);

// Returns the states of this machine's printers through PowerShell Get-Printer, or the start
// error or "exit status N".
Result<std::vector<PrinterState>> windowsPrinterStates();

}  // namespace tavenly
