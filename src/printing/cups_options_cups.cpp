#include "printing/cups_options_cups.h"

#include <cups/cups.h>

#include "common/text.h"
#include "printing/option_words.h"

namespace tavenly {
namespace {

std::string capitalized(std::string_view text) {
  std::string word = toLower(text);
  char32_t first = 0;
  const size_t length = decodeUtf8(word, first);
  if (length == 0) return word;
  std::string out;
  appendUtf8(out, toUpperRune(first));
  return out + word.substr(length);
}

}  // namespace

std::string pwgMediaName(std::string_view paper) {
  const std::string name(paper);
  if (pwg_media_t* media = pwgMediaForPWG(name.c_str())) return media->pwg;
  if (pwg_media_t* media = pwgMediaForLegacy(name.c_str())) return media->pwg;
  // PPD names are looked up with their letter case; requests write them any way (a4, LETTER).
  for (const std::string& spelling : {name, capitalized(name), toUpper(name)}) {
    if (pwg_media_t* media = pwgMediaForPPD(spelling.c_str())) return media->pwg;
  }
  return name;
}

std::vector<CupsJobOption> cupsJobOptions(const PrintOptions& options) {
  std::vector<CupsJobOption> out;
  if (!options.pageRange.empty()) out.emplace_back("page-ranges", options.pageRange);

  const std::string pageSet = pageSetWord(options.pageSet);
  if (!pageSet.empty()) out.emplace_back("page-set", pageSet);

  const std::string scale = scaleWord(options.scale);
  if (scale == "fit") out.emplace_back("print-scaling", "fit");
  if (scale == "noscale") out.emplace_back("print-scaling", "none");
  if (scale == "shrink") out.emplace_back("print-scaling", "auto-fit");

  const std::string orientation = orientationWord(options.orientation);
  if (orientation == "portrait" || orientation == "landscape") {
    out.emplace_back("orientation-requested", orientation == "portrait" ? "3" : "4");
    // The PDF filter turns every page to suit the paper after applying the orientation, which
    // turns a landscape request for a portrait page upside down instead; with that off, a page
    // too wide for the sheet is cut unless it is fitted, as SumatraPDF fits it.
    out.emplace_back("pdfAutoRotate", "false");
    if (scale.empty()) out.emplace_back("print-scaling", "fit");
  }

  const std::string sides = sidesWord(options.sidesMode);
  if (sides == "duplex") out.emplace_back("sides", "two-sided-long-edge");
  if (sides == "duplexshort") out.emplace_back("sides", "two-sided-short-edge");
  if (sides == "simplex") out.emplace_back("sides", "one-sided");

  const std::string color = colorWord(options.colorMode);
  if (!color.empty()) out.emplace_back("print-color-mode", color);

  if (!options.paper.empty()) out.emplace_back("media", pwgMediaName(options.paper));
  if (!options.trayBin.empty()) out.emplace_back("media-source", options.trayBin);
  if (options.copies > 1) out.emplace_back("copies", std::to_string(options.copies));
  return out;
}

}  // namespace tavenly
