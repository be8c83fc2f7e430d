#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tavenly {

// How much of a document the paper detection reads: page boxes sit near the start of a PDF
// written by common tools, and a bound keeps large documents cheap.
inline constexpr size_t kPaperDetectionWindow = 5 * 1024 * 1024;

// Returns the name of the standard paper ("A2" ... "A6", "letter", "legal", "tabloid",
// "statement") whose size the document's first crop box (or, with no crop box, its first media
// box) has, read from the first 5 MiB as text; or nothing when no box is found there, a number
// in the chosen box is malformed, or its size is of no standard paper. Never fails otherwise.
std::optional<std::string> detectPaperFromPDF(std::string_view document);

// Returns the name of the first standard paper whose sides are within 2 mm (inclusive) of
// `width` by `height` points (1/72 inch), in either orientation; or nothing when a side is zero
// or less or no paper fits.
std::optional<std::string> matchStandardPaper(double width, double height);

}  // namespace tavenly
