/*
 * Translates the IPP attributes of one queue into the JSON members that pages know from Windows. A
 * single request fetches the attributes, the ipp* helpers read them into plain values, and the
 * small functions here map those to Windows names and numbers. Missing single values mostly become
 * null and missing lists become empty arrays, so a sparse answer from a printer still gives a
 * complete object.
 */
#include "printing/cups_capabilities_cups.h"

#include <algorithm>
#include <boost/json/array.hpp>
#include <string_view>
#include <vector>

#include "printing/cups_ipp_cups.h"

namespace tavenly {
namespace {

namespace json = boost::json;

// An attribute that is present but blank is treated like a missing one.
json::value textOrNull(const std::vector<std::string>& values) {
  if (values.empty() || values.front().empty()) return nullptr;
  return json::string(values.front());
}

json::array textArray(const std::vector<std::string>& values) {
  json::array array;
  for (const std::string& value : values) array.emplace_back(value);
  return array;
}

// Windows pages pass back the short paper names (A4, Letter) they were offered; the PPD name of
// a PWG size is exactly that name, and what the print options accept.
std::string shortPaperName(const std::string& pwgName) {
  // For example iso_a4_210x297mm becomes A4. A size libcups does not know, or one without a PPD
  // name, keeps its PWG name.
  pwg_media_t* media = pwgMediaForPWG(pwgName.c_str());
  if (media != nullptr && media->ppd != nullptr) return media->ppd;
  return pwgName;
}

// Win32_PrinterConfiguration writes orientation as 1 (portrait) or 2 (landscape) and colour as
// 1 (monochrome) or 2 (colour); the same numbers keep pages portable.
json::value windowsOrientation(std::optional<int> requested) {
  // IPP counts portrait as 3 and landscape as 4. The reversed orientations 5 and 6 have no Windows
  // number here and give null, as does a missing value.
  if (requested == 3) return 1;
  if (requested == 4) return 2;
  return nullptr;
}

json::value windowsColor(const std::vector<std::string>& mode) {
  if (mode.empty()) return nullptr;
  if (mode.front() == "monochrome" || mode.front() == "process-monochrome") return 1;
  // Whatever is not one of the two monochrome modes counts as colour, so "auto" gives 2.
  return 2;
}

bool contains(const std::vector<std::string>& values, std::string_view wanted) {
  return std::find(values.begin(), values.end(), wanted) != values.end();
}

std::string stateName(std::optional<int> state) {
  // Zero is no IPP printer state, so a missing attribute lands in the default branch.
  switch (state.value_or(0)) {
    case IPP_PSTATE_IDLE:
      return "idle";
    case IPP_PSTATE_PROCESSING:
      return "processing";
    case IPP_PSTATE_STOPPED:
      return "stopped";
    default:
      return "unknown";
  }
}

}  // namespace

Result<json::object> cupsPrinterCapabilities(http_t* http, const std::string& name) {
  // The empty list leaves out "requested-attributes", which by IPP rules asks for the whole set.
  Result<IppMessage> response = getPrinterAttributes(http, name, {});
  if (!response) {
    // Reads the status the request has just left behind, so no other CUPS call may come in
    // between.
    if (cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND) return fail("printer \"" + name + "\" not found");
    return fail(response.error());
  }
  ipp_t* attrs = response->get();

  const std::vector<std::string> media = ippTexts(attrs, "media-supported");
  const std::vector<std::string> mediaDefault = ippTexts(attrs, "media-default");
  const std::vector<std::string> sides = ippTexts(attrs, "sides-supported");
  const std::vector<std::string> sidesDefault = ippTexts(attrs, "sides-default");
  const std::vector<std::string> colorDefault = ippTexts(attrs, "print-color-mode-default");
  const std::optional<bool> color = ippBoolean(attrs, "color-supported");

  json::array paperNames;
  // Keeps the order of `media`, so an index into "printerPaperNames" fits the same entry of
  // "paperSizes".
  for (const std::string& size : media) paperNames.emplace_back(shortPaperName(size));
  const json::value defaultPaper =
      mediaDefault.empty() ? json::value(nullptr) : json::value(json::string(shortPaperName(mediaDefault.front())));

  json::object config;
  config["paperSize"] = defaultPaper;
  config["orientation"] = windowsOrientation(ippInteger(attrs, "orientation-requested-default"));
  config["color"] = windowsColor(colorDefault);
  // Either two-sided mode gives true, "one-sided" false, and no default at all null.
  config["duplex"] = sidesDefault.empty() ? json::value(nullptr) : json::value(sidesDefault.front() != "one-sided");
  const std::optional<int> copies = ippInteger(attrs, "copies-default");
  config["copies"] = copies ? json::value(*copies) : json::value(nullptr);

  json::object caps;
  const std::vector<std::string> printerName = ippTexts(attrs, "printer-name");
  // The scheduler's own spelling of the name wins over the one asked for.
  caps["name"] = printerName.empty() ? json::string(name) : json::string(printerName.front());
  caps["defaultPaperSize"] = defaultPaper;
  caps["printerPaperNames"] = std::move(paperNames);
  caps["paperSizes"] = textArray(media);
  caps["colorSupported"] = color ? json::value(*color) : json::value(nullptr);
  // An empty list means unknown and gives null; false is kept for a printer that lists its sides
  // without a two-sided mode.
  caps["duplexSupported"] =
      sides.empty() ? json::value(nullptr)
                    : json::value(contains(sides, "two-sided-long-edge") || contains(sides, "two-sided-short-edge"));
  caps["driverName"] = textOrNull(ippTexts(attrs, "printer-make-and-model"));
  caps["portName"] = textOrNull(ippTexts(attrs, "device-uri"));
  caps["printProcessor"] = nullptr;
  caps["deviceId"] = textOrNull(ippTexts(attrs, "printer-device-id"));
  caps["config"] = std::move(config);

  // The same PWG names as in "paperSizes", under the name IPP users expect.
  caps["media"] = textArray(media);
  caps["inputTrays"] = textArray(ippTexts(attrs, "media-source-supported"));
  caps["colorModes"] = textArray(ippTexts(attrs, "print-color-mode-supported"));
  caps["sides"] = textArray(sides);
  caps["state"] = stateName(ippInteger(attrs, "printer-state"));
  return caps;
}

}  // namespace tavenly
