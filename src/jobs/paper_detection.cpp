/*
 * Guesses a PDF's paper from the page box written in its raw bytes, without parsing the document.
 * detectPaperFromPDF searches the opening window for a crop box, then a media box, and turns the
 * corners into a width and height in points. matchStandardPaper converts these to millimetres and
 * compares them with the table. A step that finds nothing usable gives nullopt rather than a
 * default.
 */
#include "jobs/paper_detection.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <system_error>

namespace tavenly {
namespace {

struct StandardPaper {
  const char* name;
  double shortSideMm;
  double longSideMm;
};

// Order matters: the first entry that fits wins.
constexpr std::array<StandardPaper, 9> kStandardPapers{{
    {"A2", 420, 594},
    {"A3", 297, 420},
    {"A4", 210, 297},
    {"A5", 148, 210},
    {"A6", 105, 148},
    {"letter", 216, 279},
    {"legal", 216, 356},
    {"tabloid", 279, 432},
    {"statement", 140, 216},
}};

// Applied to each side separately, which absorbs sizes rounded to whole points.
constexpr double kToleranceMm = 2.0;
// A point is 1/72 inch and an inch is 25.4 mm.
constexpr double kMmPerPoint = 25.4 / 72;

// RE2 rather than std::regex: it searches in linear time, so a hostile document cannot make
// detection slow, and it compiles each pattern once for the life of the program.
const RE2& cropBoxPattern() {
  static const RE2 pattern(R"(/CropBox\s*\[\s*([-0-9.]+)\s+([-0-9.]+)\s+([-0-9.]+)\s+([-0-9.]+)\s*\])");
  return pattern;
}

const RE2& mediaBoxPattern() {
  static const RE2 pattern(R"(/MediaBox\s*\[\s*([-0-9.]+)\s+([-0-9.]+)\s+([-0-9.]+)\s+([-0-9.]+)\s*\])");
  return pattern;
}

// Returns the number in `text` when all of it is one decimal number.
std::optional<double> parseNumber(std::string_view text) {
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The patterns let through texts such as "1.2.3"; from_chars stops after "1.2", and the check of
  // `end` refuses the rest.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

bool findBox(std::string_view text, const RE2& pattern, std::array<std::string_view, 4>& numbers) {
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece captured[4];
  if (!RE2::PartialMatch(input, pattern, &captured[0], &captured[1], &captured[2], &captured[3])) {
    return false;
  }
  for (size_t i = 0; i < numbers.size(); ++i) {
    // These views point into the document's own bytes, so they are valid only as long as it is.
    numbers[i] = std::string_view(captured[i].data(), captured[i].size());
  }
  return true;
}

}  // namespace

std::optional<std::string> detectPaperFromPDF(std::string_view document) {
  std::string_view text = document.substr(0, std::min(document.size(), kPaperDetectionWindow));
  std::array<std::string_view, 4> numbers;
  // The media box is tried only when no crop box matches; a crop box with an unreadable number
  // ends in nullopt below.
  if (!findBox(text, cropBoxPattern(), numbers) && !findBox(text, mediaBoxPattern(), numbers)) {
    return std::nullopt;
  }
  std::array<double, 4> corners{};
  for (size_t i = 0; i < numbers.size(); ++i) {
    std::optional<double> value = parseNumber(numbers[i]);
    if (!value) {
      return std::nullopt;
    }
    corners[i] = *value;
  }
  // Corners may come in either order, hence the absolute values. [0 0 595 842] gives 595 by 842
  // points, about 209.9 by 297.0 mm, which is A4.
  return matchStandardPaper(std::abs(corners[2] - corners[0]), std::abs(corners[3] - corners[1]));
}

std::optional<std::string> matchStandardPaper(double width, double height) {
  const double widthMm = width * kMmPerPoint;
  const double heightMm = height * kMmPerPoint;
  // Written as a negation so that NaN is refused along with zero and negative sizes.
  if (!(widthMm > 0) || !(heightMm > 0)) {
    return std::nullopt;
  }
  // Ordering the sides makes landscape and portrait pages match the same entry.
  const double shortSide = std::min(widthMm, heightMm);
  const double longSide = std::max(widthMm, heightMm);
  for (const StandardPaper& paper : kStandardPapers) {
    if (std::abs(shortSide - paper.shortSideMm) <= kToleranceMm &&
        std::abs(longSide - paper.longSideMm) <= kToleranceMm) {
      return std::string(paper.name);
    }
  }
  return std::nullopt;
}

}  // namespace tavenly
