/*
 * Checks the texts that make up a SumatraPDF command line, and the wording of durations in
 * messages. PrintOptions go through sumatraPrintSettings to one comma-separated string, the form
 * that sumatraArguments places in the argument list. The expected texts are compared whole, so a
 * changed order fails as surely as a changed word.
 */
#include <gtest/gtest.h>

#include "printing/duration_text.h"
#include "printing/sumatra.h"

namespace tavenly {
namespace {

struct SettingsCase {
  PrintOptions options;
  std::string expected;
};

// An empty string stands for an option not given, and copies of 1 or 0 add nothing to the
// settings.
PrintOptions make(std::string range, std::string set, std::string scale, std::string orientation, std::string sides,
                  std::string color, std::string paper, std::string bin, int64_t copies) {
  PrintOptions o;
  o.pageRange = std::move(range);
  o.pageSet = std::move(set);
  o.scale = std::move(scale);
  o.orientation = std::move(orientation);
  o.sidesMode = std::move(sides);
  o.colorMode = std::move(color);
  o.paper = std::move(paper);
  o.trayBin = std::move(bin);
  o.copies = copies;
  return o;
}

TEST(SumatraPrintSettings, TranslatesEachOptionInTheFixedOrder) {
  // Parts come out as pages, scale, orientation, sides, colour, paper, tray and copies. In the
  // second row "FIT" is lowered to fit, "long-edge" becomes duplex and 2 copies become 2x, while
  // "A4" keeps its capital.
  const std::vector<SettingsCase> cases{
      {make("", "", "", "", "", "", "", "", 1), ""},
      {make("", "odd", "FIT", "Landscape", "long-edge", "Grayscale", "A4", "2", 2),
       "odd,fit,landscape,duplex,monochrome,paper=A4,bin=2,2x"},
      {make("1-3,5", "", "", "", "", "", "", "", 1), "1-3,5"},
      {make("", " EVEN ", "none", "portrait", "short", "mono", "", "", 3),
       "even,noscale,portrait,duplexshort,monochrome,3x"},
      {make("", "", "actual", "", "one-sided", "color", "", "", 1), "noscale,simplex,color"},
      {make("", "", "shrink", "", "duplexlong", "gray", "", "", 1), "shrink,duplex,monochrome"},
      {make("", "", "noscale", "", "short-edge", "monochrome", "", "", 1), "noscale,duplexshort,monochrome"},
      {make("", "", "", "", "simplex", "", "", "", 1), "simplex"},
      {make("", "", "", "", "duplexshort", "", "", "", 1), "duplexshort"},
      {make("", "", "", "", "long", "", "", "", 1), "duplex"},
      {make("", "", "", "", "duplex", "", "", "", 1), "duplex"},
      // Words outside the table give nothing; paper and bin pass as written.
      {make("", "all", "stretch", "upside", "both", "sepia", "Letter Small", "Tray 1", 0),
       "paper=Letter Small,bin=Tray 1"},
  };
  for (const SettingsCase& c : cases) {
    EXPECT_EQ(sumatraPrintSettings(c.options), c.expected) << c.expected;
  }
}

// The file comes last, and a switch and its value are separate elements, so a printer name with a
// space gets no quotes here.
TEST(SumatraArguments, AddsSettingsOnlyWhenThereAreAny) {
  EXPECT_EQ(sumatraArguments("Office Printer", "", "C:\\t\\tavenly-1.pdf"),
            (std::vector<std::string>{"-print-to", "Office Printer", "C:\\t\\tavenly-1.pdf"}));
  EXPECT_EQ(sumatraArguments("P", "odd,2x", "f.pdf"),
            (std::vector<std::string>{"-print-to", "P", "-print-settings", "odd,2x", "f.pdf"}));
}

TEST(DurationText, WritesMinutesAndSecondsLikeTheMessagesExpect) {
  using namespace std::chrono;
  // Once a larger unit appears, the smaller ones are written even when zero: 3601 seconds give
  // 1h0m1s. Below a second the text is in ms, except that zero is 0s.
  const std::vector<std::pair<milliseconds, std::string>> cases{
      {minutes(5), "5m0s"}, {minutes(2), "2m0s"},         {seconds(90), "1m30s"},  {milliseconds(1500), "1.5s"},
      {seconds(7), "7s"},   {milliseconds(500), "500ms"}, {milliseconds(0), "0s"}, {hours(1) + seconds(1), "1h0m1s"},
  };
  for (const auto& [duration, text] : cases) EXPECT_EQ(durationText(duration), text);
}

}  // namespace
}  // namespace tavenly
