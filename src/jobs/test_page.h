#pragma once

#include <string>
#include <string_view>

#include "jobs/print_request.h"

namespace tavenly {

// What the test page says.
struct TestPageText {
  std::string version;  // the program's version
  std::string time;     // when it was made, as the operator reads it
  std::string printer;  // the printer it was sent to
  std::string paper;    // the paper it is laid out for ("A4", "Letter" ...)
};

// The size of a page in PostScript points.
struct PagePoints {
  double width = 595.28;
  double height = 841.89;
};

// Returns the portrait size of the paper named `paper` (ISO A3-A6, B5, Letter, Legal, Tabloid,
// Executive, Statement; case ignored), A4 for any other name. Never fails.
PagePoints paperPoints(std::string_view paper);

// Returns a one-page PDF document of the paper's size with the words "Brenn-Tavenly", the
// version, the time, the printer's name and the paper in Helvetica. Texts outside printable
// ASCII are written as '?', so no name can break out of its PDF string. Never fails.
std::string makeTestPagePdf(const TestPageText& text);

// Returns the print request of the test page for `text.printer` on `text.paper`, named
// "Brenn-Tavenly test page", its document in Base64 as a request carries it. Never fails.
PrintRequest testPageRequest(const TestPageText& text);

}  // namespace tavenly
