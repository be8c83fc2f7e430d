#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "printing/printer_backend.h"

namespace tavenly {

// Messages of the WebSocket print endpoint. Each returns the JSON text followed by one line
// feed, ready to send; object members come out sorted by name, as clients have always seen them.

// Returns {"data":[{"name":..,"isDefault":..}],"type":"printer_list"}.
std::string printerListMessage(const std::vector<PrinterInfo>& printers);

// Returns {"data":caps,"printer":printer,"type":"printer_caps"}, caps members sorted.
std::string printerCapsMessage(std::string_view printer, const boost::json::object& caps);

// Returns {"status":status,"message":message}: the answer to a print job and to every error.
std::string resultMessage(std::string_view status, std::string_view message);

// Returns the copy of a received message that goes into the log: compact, members sorted by
// name, numbers in their shortest form (whole ones as integers), a top-level "key" in any
// letter case masked as "***", a top-level Base64 "content" in any letter case replaced by
// "<base64, N chars>", and every other string (or member name) over 256 bytes replaced by
// "<N chars>", so a 20 MB job costs one short line. A copy longer than half a log line (a
// message of many small members) is cut there and ends with " … [shortened]".
std::string loggedMessageCopy(const boost::json::value& message);

}  // namespace tavenly
