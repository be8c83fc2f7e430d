/*
 * Pins down how print options become the name and value pairs of a CUPS job, and how paper names
 * become PWG media names. Each test fills a PrintOptions, passes it to cupsJobOptions and compares
 * the pairs that come back; where whole lists are compared, the order counts too. An option left
 * at its default adds no pair, which lets a test set one field and look at its effect alone. The
 * tests share no state and can run in any order.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "printing/cups_options_cups.h"

namespace tavenly {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

TEST(CupsJobOptions, NoOptionsGiveNoJobOptions) { EXPECT_THAT(cupsJobOptions(PrintOptions{}), IsEmpty()); }

// Words are matched in any letter case: "Odd" becomes "odd" and "LANDSCAPE" becomes 4. Because a
// scale is given, the orientation adds pdfAutoRotate but no second print-scaling pair.
TEST(CupsJobOptions, MapsEveryOptionToItsIppAttribute) {
  PrintOptions options;
  options.pageRange = "1-3,5";
  options.pageSet = "Odd";
  options.scale = "shrink";
  options.orientation = "LANDSCAPE";
  options.sidesMode = "short";
  options.colorMode = "grayscale";
  options.paper = "a4";
  options.trayBin = "tray-2";
  options.copies = 3;
  EXPECT_THAT(cupsJobOptions(options),
              ElementsAre(Pair("page-ranges", "1-3,5"), Pair("page-set", "odd"), Pair("print-scaling", "auto-fit"),
                          Pair("orientation-requested", "4"), Pair("pdfAutoRotate", "false"),
                          Pair("sides", "two-sided-short-edge"), Pair("print-color-mode", "monochrome"),
                          Pair("media", "iso_a4_210x297mm"), Pair("media-source", "tray-2"), Pair("copies", "3")));
}

TEST(CupsJobOptions, EachWordMapsAsOnWindows) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases{
      // option, word, expected "name=value" ("" for nothing)
      {"scale", "fit", "print-scaling=fit"},
      {"scale", "none", "print-scaling=none"},
      {"scale", "actual", "print-scaling=none"},
      {"scale", "stretch", ""},
      {"orientation", "sideways", ""},
      {"sides", "long-edge", "sides=two-sided-long-edge"},
      {"sides", "one-sided", "sides=one-sided"},
      {"sides", "both", ""},
      {"color", "color", "print-color-mode=color"},
      {"color", "mono", "print-color-mode=monochrome"},
      {"copies", "1", ""},
      {"copies", "2", "copies=2"},
  };
  for (const auto& [option, word, expected] : cases) {
    PrintOptions options;
    if (option == "scale") options.scale = word;
    if (option == "orientation") options.orientation = word;
    if (option == "sides") options.sidesMode = word;
    if (option == "color") options.colorMode = word;
    if (option == "copies") options.copies = std::stoi(word);
    const auto mapped = cupsJobOptions(options);
    // front() on an empty list is undefined, so a word that maps to nothing is turned into ""
    // first.
    const std::string got = mapped.empty() ? "" : mapped.front().first + "=" + mapped.front().second;
    EXPECT_EQ(got, expected) << option << " " << word;
    // Rules out extra pairs that front() would hide. A known orientation cannot stand in this
    // table, since it brings three pairs by itself.
    EXPECT_LE(mapped.size(), 1u);
  }
}

TEST(CupsJobOptions, AnOrientationTurnsAutoRotationOffAndFitsThePageUnlessAScaleIsGiven) {
  // Automatic rotation turned a landscape request for a portrait page upside down on the rig's
  // printers; without it, an unfitted page came out cut.
  struct Case {
    std::string orientation;
    std::string scale;
    std::vector<std::pair<std::string, std::string>> expected;
  };
  // A given scale stands before the orientation pairs, while the added "fit" comes after them;
  // "noscale" therefore gives print-scaling first, with "none" as its value.
  const std::vector<Case> cases{
      {"landscape", "", {{"orientation-requested", "4"}, {"pdfAutoRotate", "false"}, {"print-scaling", "fit"}}},
      {"Portrait", "", {{"orientation-requested", "3"}, {"pdfAutoRotate", "false"}, {"print-scaling", "fit"}}},
      {"landscape", "noscale", {{"print-scaling", "none"}, {"orientation-requested", "4"}, {"pdfAutoRotate", "false"}}},
      {"", "fit", {{"print-scaling", "fit"}}},
  };
  for (const Case& c : cases) {
    PrintOptions options;
    options.orientation = c.orientation;
    options.scale = c.scale;
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& option : cupsJobOptions(options)) got.emplace_back(option.first, option.second);
    EXPECT_EQ(got, c.expected) << c.orientation << " " << c.scale;
  }
}

// A name that is already a PWG name passes through, and an unknown one keeps its case and its
// space.
TEST(PwgMediaName, TranslatesPaperNamesInAnyCaseAndKeepsUnknownOnes) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"A4", "iso_a4_210x297mm"},         {"a4", "iso_a4_210x297mm"},     {"letter", "na_letter_8.5x11in"},
      {"LEGAL", "na_legal_8.5x14in"},     {"iso-a5", "iso_a5_148x210mm"}, {"na_letter_8.5x11in", "na_letter_8.5x11in"},
      {"Tabloid Extra", "Tabloid Extra"},
  };
  for (const auto& [paper, media] : cases) EXPECT_EQ(pwgMediaName(paper), media) << paper;
}

}  // namespace
}  // namespace tavenly
