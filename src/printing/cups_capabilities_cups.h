#pragma once

#include <cups/cups.h>

#include <boost/json/object.hpp>
#include <string>

#include "common/result.h"

namespace tavenly {

// Returns the capabilities of queue `name` as the same JSON members the Windows back end gives
// ("name", "defaultPaperSize", "printerPaperNames", "paperSizes", "colorSupported",
// "duplexSupported", "driverName", "portName", "printProcessor", "deviceId", "config"), null
// where CUPS has nothing, plus "media", "inputTrays", "colorModes", "sides" and "state" to help
// a page choose options. Fails with "printer \"%s\" not found" or the IPP status keyword.
Result<boost::json::object> cupsPrinterCapabilities(http_t* http, const std::string& name);

}  // namespace tavenly
