#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "printing/printer_backend.h"

namespace tavenly {

// One job option as CUPS takes it: name and value text (as `cupsAddOption` reads them).
using CupsJobOption = std::pair<std::string, std::string>;

// Returns the CUPS job options for one run in the order page range, page set, scale,
// orientation, sides, colour mode, media, media source, copies: one per print option, but for
// an orientation, which also turns the filters' automatic page rotation off and fits the page
// when no scale is asked for (so the page comes out turned as SumatraPDF turns it). Words the
// program does not know give no option, the same as on Windows. Never fails.
std::vector<CupsJobOption> cupsJobOptions(const PrintOptions& options);

// Returns the PWG media name for a paper name: PWG names stay, PPD names (A4, Letter, in any
// letter case) and legacy IPP names (iso-a4, na-letter) are translated; anything else is kept
// unchanged for the printer to judge.
std::string pwgMediaName(std::string_view paper);

}  // namespace tavenly
