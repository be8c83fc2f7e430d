#pragma once

#include <boost/json/object.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "printing/printer_backend.h"

namespace tavenly {

// The variable through which a printer name reaches the PowerShell commands below: set for that
// child alone, so no character of the name can become part of the script.
inline constexpr const char* kPrinterNameVariable = "TAVENLY_PRINTER_NAME";

// Returns the records of CSV text read leniently: comma separated, any number of fields, a quote
// may stand inside an unquoted field and need not be doubled inside a quoted one, leading blanks
// kept, empty lines skipped, CR LF taken as one line end. Never fails.
std::vector<std::vector<std::string>> readLenientCsv(std::string_view text);

// Returns the printers of `wmic printer get name,default /format:csv` output, in its order: the
// header and records with fewer than three fields are skipped; the name is everything after the
// second field (names may hold commas), trimmed; the default one has TRUE in the second field.
std::vector<PrinterInfo> parseWmicPrinters(std::string_view text);

// The PowerShell command that lists the printers as JSON.
inline constexpr const char* kPowerShellPrinterListCommand =
    "Get-Printer | Select-Object Name,Default | ConvertTo-Json -Depth 3";

// Returns the printers of that command's output: an array of {Name, Default} (entries with a
// blank Name left out, possibly none) or one such object. Fails with the JSON error ("unexpected
// end of JSON input" for no output) or "no printers found" for one object with a blank Name.
Result<std::vector<PrinterInfo>> parsePowerShellPrinters(std::string_view text);

// Returns the PowerShell command that writes the capabilities of the printer named in
// kPrinterNameVariable as one JSON object, and fails (exit status 1) when there is no such printer.
std::string capabilitiesCommand();

// Returns the capabilities object of that command's output, or fails with
// "parse printer capabilities failed: %v".
Result<boost::json::object> parseCapabilities(std::string_view text);

}  // namespace tavenly
