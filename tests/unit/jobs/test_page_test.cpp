/*
 * Builds test pages in memory and checks them byte by byte as PDF text, without a PDF reader. A
 * helper follows the trailing startxref number to the cross-reference table and returns the object
 * offsets, which the tests compare with where the objects really start. The other tests cover
 * escaping, paper sizes and the print request that wraps the same document in base64.
 */
#include "jobs/test_page.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <charconv>
#include <regex>

#include "jobs/base64.h"

namespace tavenly {
namespace {

using ::testing::HasSubstr;

// Returns the offsets the cross-reference table gives for objects 1..N, checking its shape.
std::vector<size_t> xrefOffsets(const std::string& pdf) {
  const size_t startxref = pdf.rfind("startxref\n");
  EXPECT_NE(startxref, std::string::npos);
  // The 10 skips "startxref\n" itself; stoul then stops at the first character after the digits.
  const size_t xref = std::stoul(pdf.substr(startxref + 10));
  EXPECT_EQ(pdf.compare(xref, 5, "xref\n"), 0) << "startxref points at " << xref;
  std::vector<size_t> offsets;
  size_t at = pdf.find('\n', pdf.find('\n', xref) + 1) + 1;  // past "xref" and "0 N"
  at += 20;                                                  // past the free entry
  while (pdf.compare(at, 7, "trailer") != 0) {
    // An entry is 20 bytes: a 10-digit offset, then these 10 characters. That fixed width is what
    // lets the loop step by 20.
    EXPECT_EQ(pdf.compare(at + 10, 10, " 00000 n \n"), 0) << "entry at " << at;
    // stoul reads base 10 by default, so the zero padding does not turn the offset octal:
    // "0000000015" gives 15.
    offsets.push_back(std::stoul(pdf.substr(at, 10)));
    at += 20;
  }
  return offsets;
}

TEST(TestPageTest, IsOnePageWithACorrectCrossReferenceTable) {
  const std::string pdf = makeTestPagePdf({"1.2.3", "2026-12-16 02:00:00 UTC", "Office", "Letter"});
  EXPECT_EQ(pdf.rfind("%PDF-1.4\n", 0), 0u);
  const std::vector<size_t> offsets = xrefOffsets(pdf);
  ASSERT_EQ(offsets.size(), 5u);
  for (size_t i = 0; i < offsets.size(); ++i) {
    const std::string header = std::to_string(i + 1) + " 0 obj\n";
    // Table entries count from 0 here but objects from 1, so offsets[0] must point at "1 0 obj".
    EXPECT_EQ(pdf.compare(offsets[i], header.size(), header), 0) << "object " << i + 1;
  }
  EXPECT_THAT(pdf, HasSubstr("/Count 1"));
  EXPECT_THAT(pdf, HasSubstr("/MediaBox [0 0 612.00 792.00]"));
  for (const char* text : {"(Brenn-Tavenly)", "(Version: 1.2.3)", "(Time: 2026-12-16 02:00:00 UTC)",
                           "(Printer: Office)", "(Paper: Letter)"}) {
    EXPECT_THAT(pdf, HasSubstr(text));
  }
  // The stream's stated length is its real length.
  const std::smatch length = [&] {
    std::smatch m;
    std::regex_search(pdf, m, std::regex(R"(/Length (\d+) >>\nstream\n)"));
    return m;
  }();
  ASSERT_FALSE(length.empty());
  // The match ends with the line break after "stream", so its end is the first byte of the stream
  // data.
  const size_t streamStart = static_cast<size_t>(length.position(0) + length.length(0));
  EXPECT_EQ(pdf.compare(streamStart + std::stoul(length[1]), 9, "endstream"), 0);
}

TEST(TestPageTest, APrinterNameCannotBreakOutOfItsString) {
  const std::string pdf = makeTestPagePdf({"1", "now", "evil) Tj ET (\\ \xE4\n", "A4"});
  EXPECT_THAT(pdf, HasSubstr("(Printer: evil\\) Tj ET \\(\\\\ ?"
                             "?)"));
  // Escaping makes the text longer, so the offsets are checked again with such a name.
  EXPECT_EQ(xrefOffsets(pdf).size(), 5u);
}

TEST(TestPageTest, LaysOutForTheNamedPaperOrA4) {
  const struct {
    const char* paper;
    double width;
    double height;
  } cases[] = {{"A4", 595.28, 841.89}, {"letter", 612, 792}, {" A5 ", 419.53, 595.28},
               {"Legal", 612, 1008},   {"", 595.28, 841.89}, {"na_foo_1x2in", 595.28, 841.89}};
  for (const auto& c : cases) {
    const PagePoints page = paperPoints(c.paper);
    EXPECT_DOUBLE_EQ(page.width, c.width) << c.paper;
    EXPECT_DOUBLE_EQ(page.height, c.height) << c.paper;
  }
}

TEST(TestPageTest, RequestCarriesTheDocumentInBase64) {
  const TestPageText text{"9.9", "now", "PDF", "A4"};
  const PrintRequest request = testPageRequest(text);
  EXPECT_EQ(request.Printer, "PDF");
  EXPECT_EQ(request.Paper.Size, "A4");
  EXPECT_EQ(request.Job.Name, "Brenn-Tavenly test page");
  Result<std::string> document = decodeBase64Strict({request.Content.data(), request.Content.size()});
  ASSERT_TRUE(document.ok()) << document.error();
  EXPECT_EQ(*document, makeTestPagePdf(text));
}

}  // namespace
}  // namespace tavenly
