/*
 * Reads printer lists in two formats, and builds the query for one printer's capabilities and
 * reads its answer. The wmic path splits CSV into records and skips whatever doesn't fit, so it
 * reports no errors. The PowerShell path parses JSON and is strict: a member of the wrong type
 * fails the whole list, while an absent or null one counts as blank or false. The functions share
 * no state, and none of them starts a tool itself.
 */
#include "printing/windows_printers.h"

#include "common/text.h"
#include "printing/json_members.h"

namespace tavenly {
namespace json = boost::json;
namespace {

// Sets wrongType but never clears it, so a single flag can gather the outcome of several reads; an
// absent or null member is no error.
std::string textMember(const json::object& object, std::string_view name, bool& wrongType) {
  const json::value* member = findMemberIgnoringCase(object, name);
  if (member == nullptr || member->is_null()) return {};
  if (!member->is_string()) {
    wrongType = true;
    return {};
  }
  return std::string(member->as_string());
}

bool boolMember(const json::object& object, std::string_view name, bool& wrongType) {
  const json::value* member = findMemberIgnoringCase(object, name);
  if (member == nullptr || member->is_null()) return false;
  if (!member->is_bool()) {
    wrongType = true;
    return false;
  }
  return member->as_bool();
}

// A JSON null becomes a printer with an empty name, which the array path then drops and the
// single-value path reports as "no printers found".
Result<PrinterInfo> printerOf(const json::value& element) {
  if (element.is_null()) return PrinterInfo{};
  if (!element.is_object()) return fail("cannot read a printer from a JSON " + std::string(to_string(element.kind())));
  bool wrongType = false;
  PrinterInfo printer{std::string(trimSpace(textMember(element.as_object(), "Name", wrongType))),
                      boolMember(element.as_object(), "Default", wrongType)};
  if (wrongType) return fail("cannot read a printer: Name must be a text and Default a boolean");
  return printer;
}

}  // namespace

// Walks the text one byte at a time in two modes, inside and outside quotes. For example, a,"b""c"
// gives the fields a and b"c.
std::vector<std::vector<std::string>> readLenientCsv(std::string_view text) {
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> record;
  std::string field;
  bool inQuotes = false;
  bool fieldStarted = false;  // the field already has content, so a quote is just a character

  auto endField = [&] {
    record.push_back(std::move(field));
    field.clear();
    fieldStarted = false;
  };
  auto endRecord = [&] {
    endField();
    // An empty line is one empty field; it is skipped, not kept as a record.
    if (!(record.size() == 1 && record[0].empty())) records.push_back(std::move(record));
    // Needed on both paths: it drops the single empty field of a skipped line and puts a
    // moved-from vector back into a known state.
    record.clear();
  };

  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inQuotes) {
      if (c != '"') {
        // CR LF inside quotes is a line end, kept as LF like anywhere else.
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        field += c;
      } else if (i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (i + 1 >= text.size() || text[i + 1] == ',' || text[i + 1] == '\n' ||
                 (text[i + 1] == '\r' && i + 2 < text.size() && text[i + 2] == '\n')) {
        // A quote closes the field only before a comma, a line end or the end of the text, so "12"
        // wide",x reads as 12" wide and x.
        inQuotes = false;
      } else {
        field += '"';  // a lone quote inside a quoted field stays a character
      }
      continue;
    }
    if (c == '"' && !fieldStarted) {
      inQuotes = true;
      fieldStarted = true;
    } else if (c == ',') {
      endField();
    } else if (c == '\n') {
      endRecord();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      // The LF that follows ends the record; a CR without one falls through to the last branch and
      // stays in the field.
      continue;
    } else {
      field += c;
      fieldStarted = true;
    }
  }
  if (!field.empty() || !record.empty() || fieldStarted) endRecord();
  return records;
}

std::vector<PrinterInfo> parseWmicPrinters(std::string_view text) {
  std::vector<PrinterInfo> printers;
  for (const std::vector<std::string>& record : readLenientCsv(text)) {
    if (record.size() < 3) continue;
    if (equalsIgnoringCase(record[1], "default") && equalsIgnoringCase(record[2], "name")) continue;
    // wmic does not quote, so a name with commas arrives split over the fields after the second.
    std::string joined = record[2];
    // PC,TRUE,Lab, 2nd floor becomes "Lab, 2nd floor": the reader keeps leading blanks, so the
    // join loses none of them.
    for (size_t i = 3; i < record.size(); ++i) joined += "," + record[i];
    std::string name = std::string(trimSpace(joined));
    if (name.empty() || equalsIgnoringCase(name, "name")) continue;
    printers.push_back({std::move(name), equalsIgnoringCase(trimSpace(record[1]), "true")});
  }
  return printers;
}

Result<std::vector<PrinterInfo>> parsePowerShellPrinters(std::string_view text) {
  Result<json::value> value = parseJson(text);
  if (!value) return fail(value.error());
  if (value->is_array()) {
    std::vector<PrinterInfo> printers;
    for (const json::value& element : value->as_array()) {
      Result<PrinterInfo> printer = printerOf(element);
      if (!printer) return fail(printer.error());
      if (!printer->name.empty()) printers.push_back(std::move(*printer));
    }
    return printers;
  }
  Result<PrinterInfo> printer = printerOf(*value);
  if (!printer) return fail(printer.error());
  if (printer->name.empty()) return fail("no printers found");
  return std::vector<PrinterInfo>{std::move(*printer)};
}

// The variable must be set in the child's environment before the script runs. With 'Stop' a
// failing query ends the script instead of letting it go on to print partial JSON; a printer
// without a configuration record still succeeds, with config null. PowerShell's -eq ignores letter
// case.
std::string capabilitiesCommand() {
  // The name is compared as a value (-eq), never spliced into the script or a WQL filter.
  return "$ErrorActionPreference = 'Stop'; "
         "$name = $env:" +
         std::string(kPrinterNameVariable) +
         "; "
         "$p = Get-CimInstance -ClassName Win32_Printer | Where-Object { $_.Name -eq $name } | "
         "Select-Object -First 1; "
         "if ($null -eq $p) { throw 'Printer not found' }; "
         "$c = Get-CimInstance -ClassName Win32_PrinterConfiguration | Where-Object { $_.Name -eq $name } | "
         "Select-Object -First 1; "
         "$config = $null; "
         "if ($null -ne $c) { $config = [ordered]@{ paperSize = $c.PaperSize; orientation = $c.Orientation; "
         "color = $c.Color; duplex = $c.Duplex; copies = $c.Copies } }; "
         "[ordered]@{ name = $p.Name; defaultPaperSize = $p.DefaultPaperSize; "
         "printerPaperNames = $p.PrinterPaperNames; paperSizes = $p.PaperSizes; "
         "colorSupported = $p.ColorSupported; duplexSupported = $p.DuplexSupported; "
         "driverName = $p.DriverName; portName = $p.PortName; printProcessor = $p.PrintProcessor; "
         "deviceId = $p.DeviceID; config = $config } | ConvertTo-Json -Depth 4";
}

// Checks only that the top level is an object: {} passes, and the members are left for the caller
// to check.
Result<json::object> parseCapabilities(std::string_view text) {
  Result<json::value> value = parseJson(text);
  if (!value) return fail("parse printer capabilities failed: " + value.error());
  if (!value->is_object()) {
    return fail("parse printer capabilities failed: expected a JSON object, got " +
                std::string(to_string(value->kind())));
  }
  return std::move(value->as_object());
}

}  // namespace tavenly
