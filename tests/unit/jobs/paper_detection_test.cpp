#include "jobs/paper_detection.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tavenly {
namespace {

struct SizeCase {
  double width;
  double height;
  std::optional<std::string> paper;
};

TEST(MatchStandardPaper, MatchesTheTableWithinTwoMillimetres) {
  const SizeCase cases[] = {
      {595, 842, "A4"},
      {842, 595, "A4"},
      {612, 792, "letter"},
      {612, 1008, "legal"},
      {792, 1224, "tabloid"},
      {396, 612, "statement"},
      {1191, 1684, "A2"},
      {842, 1191, "A3"},
      {420, 595, "A5"},
      {298, 420, "A6"},
      {650, 842, std::nullopt},
      // 2 mm is inclusive: 212 mm by 299 mm still is A4, 212.5 by 297 is not.
      {212.0 / (25.4 / 72), 299.0 / (25.4 / 72), "A4"},
      {212.5 / (25.4 / 72), 297.0 / (25.4 / 72), std::nullopt},
      {0, 842, std::nullopt},
      {595, 0, std::nullopt},
      {-595, 842, std::nullopt},
  };
  for (const SizeCase& c : cases) {
    EXPECT_EQ(matchStandardPaper(c.width, c.height), c.paper) << c.width << " x " << c.height;
  }
}

std::string pdfWith(const std::string& body) { return "%PDF-1.7\n1 0 obj\n<< /Type /Page " + body + " >>\nendobj\n"; }

struct DocumentCase {
  const char* label;
  std::string document;
  std::optional<std::string> paper;
};

TEST(DetectPaperFromPdf, ReadsTheFirstBoxOfTheDocument) {
  const DocumentCase cases[] = {
      {"media box", pdfWith("/MediaBox [0 0 595 842]"), "A4"},
      {"landscape", pdfWith("/MediaBox [0 0 842 595]"), "A4"},
      {"offset origin", pdfWith("/MediaBox [10 10 605 852]"), "A4"},
      {"swapped corners", pdfWith("/MediaBox [595 842 0 0]"), "A4"},
      {"negative origin", pdfWith("/MediaBox [-306 -396 306 396]"), "letter"},
      {"decimals", pdfWith("/MediaBox [0.0 0.0 612.00 792.0]"), "letter"},
      {"across lines with blanks", pdfWith("/MediaBox\r\n[\t0  0\n 595\f842 \r]"), "A4"},
      {"no blank after the name", pdfWith("/MediaBox[0 0 612 1008]"), "legal"},
      {"crop box wins over an earlier media box", pdfWith("/MediaBox [0 0 595 842] /CropBox [0 0 612 792]"), "letter"},
      {"odd crop box is not detected", pdfWith("/CropBox [0 0 650 842] /MediaBox [0 0 595 842]"), std::nullopt},
      {"first of two media boxes", pdfWith("/MediaBox [0 0 612 792]\n/MediaBox [0 0 595 842]"), "letter"},
      {"box by reference", pdfWith("/MediaBox 5 0 R"), std::nullopt},
      {"malformed number in the crop box", pdfWith("/CropBox [0 0 1.2.3 842] /MediaBox [0 0 595 842]"), std::nullopt},
      {"lone minus", pdfWith("/MediaBox [- 0 595 842]"), std::nullopt},
      {"zero width", pdfWith("/MediaBox [100 0 100 842]"), std::nullopt},
      {"lower-case name", pdfWith("/mediabox [0 0 595 842]"), std::nullopt},
      {"three numbers", pdfWith("/MediaBox [0 595 842]"), std::nullopt},
      {"no box", pdfWith("/Contents 4 0 R"), std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const DocumentCase& c : cases) {
    EXPECT_EQ(detectPaperFromPDF(c.document), c.paper) << c.label;
  }
}

TEST(DetectPaperFromPdf, ReadsOnlyTheFirstFiveMebibytes) {
  const std::string box = "/MediaBox [0 0 595 842]";
  // The box ends exactly at the end of the window: found.
  std::string inside = "%PDF-1.7\n";
  inside.append(kPaperDetectionWindow - inside.size() - box.size(), ' ');
  inside += box;
  inside += "\n%%EOF\n";
  EXPECT_EQ(detectPaperFromPDF(inside), "A4");

  // One byte later its closing bracket lies beyond the window: not found.
  std::string beyond = "%PDF-1.7\n";
  beyond.append(kPaperDetectionWindow - beyond.size() - box.size() + 1, ' ');
  beyond += box;
  EXPECT_EQ(detectPaperFromPDF(beyond), std::nullopt);
}

}  // namespace
}  // namespace tavenly
