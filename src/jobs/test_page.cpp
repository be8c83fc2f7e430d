/*
 * Writes a one-page PDF by hand and wraps it as an ordinary print request. testPageRequest calls
 * makeTestPagePdf, which takes the page size from paperPoints, composes the text, appends the
 * numbered objects and closes with a cross-reference table of their byte offsets. The finished
 * bytes pass through base64, so the page enters printing in the same form as a client's document.
 */
#include "jobs/test_page.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <array>
#include <vector>

#include "common/text.h"

namespace tavenly {
namespace {

struct NamedPaper {
  const char* name;
  double width;
  double height;
};

// Width comes first, at 72 points to the inch: Letter's 8.5 by 11 inches are 612 by 792.
constexpr std::array<NamedPaper, 10> kPapers{{
    {"A3", 841.89, 1190.55},
    {"A4", 595.28, 841.89},
    {"A5", 419.53, 595.28},
    {"A6", 297.64, 419.53},
    {"B5", 498.90, 708.66},
    {"Letter", 612, 792},
    {"Legal", 612, 1008},
    {"Tabloid", 792, 1224},
    {"Executive", 522, 756},
    {"Statement", 396, 612},
}};

// A PDF string literal holds any byte but these three unescaped; non-ASCII bytes would need an
// encoding the standard font does not have, so they show as '?'.
std::string pdfString(std::string_view text) {
  std::string out = "(";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '(' || c == ')' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte > 0x7e) {
      // Replacement goes byte by byte, so an é, two bytes in UTF-8, shows as two question marks.
      out += '?';
    } else {
      out += c;
    }
  }
  out += ')';
  return out;
}

std::string base64(std::string_view bytes) {
  // Four characters for every started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock appends: 10 bytes need 4 * 4 + 1 = 17.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  // The returned count leaves out the NUL, so this trims it; a negative count gives the empty
  // text.
  out.resize(written < 0 ? 0 : static_cast<size_t>(written));
  return out;
}

}  // namespace

PagePoints paperPoints(std::string_view paper) {
  const std::string_view wanted = trimSpace(paper);
  for (const NamedPaper& named : kPapers) {
    if (equalsIgnoringCase(wanted, named.name)) return {named.width, named.height};
  }
  // The defaults of PagePoints are A4's size, so a blank or unknown name ends up there.
  return {};
}

std::string makeTestPagePdf(const TestPageText& text) {
  const PagePoints page = paperPoints(text.paper);
  const double left = 56;
  // PDF measures y upwards from the bottom edge, so the first line of an A4 page sits at 841.89 -
  // 90 = 751.89.
  const double top = page.height - 90;
  std::string content = "BT\n/F1 28 Tf\n";
  content += fmt::format("{:.2f} {:.2f} Td\n", left, top);
  content += pdfString("Brenn-Tavenly") + " Tj\n/F1 12 Tf\n";
  const std::vector<std::string> lines{
      "Test page", "Version: " + text.version, "Time: " + text.time, "Printer: " + text.printer, "Paper: " + text.paper,
  };
  // Td moves relative to the start of the previous line; on A4 these five lines run from 727.89
  // down to 631.89.
  for (const std::string& line : lines) content += "0 -24 Td\n" + pdfString(line) + " Tj\n";
  // This last line break counts towards /Length, which is why endstream can follow the content
  // directly.
  content += "ET\n";

  // Entry i is written as object i + 1, so references such as 2 0 R and 5 0 R hold only in this
  // order.
  const std::vector<std::string> objects{
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {:.2f} {:.2f}] /Resources << /Font << /F1 4 0 R >> >> "
                  "/Contents 5 0 R >>",
                  page.width, page.height),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
      fmt::format("<< /Length {} >>\nstream\n{}endstream", content.size(), content),
  };
  // The second line is a PDF comment of bytes above 0x7F, the customary sign to transfer tools
  // that the file is binary.
  std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    // Taken before the object is appended, so the offset points at its "N 0 obj" line.
    offsets.push_back(pdf.size());
    pdf += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
  }
  const size_t xref = pdf.size();
  // The table also counts entry 0, the head of the free list, so five objects give "0 6".
  pdf += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
  // Each entry is exactly 20 bytes, its end of line included, as readers seek by that size.
  for (const size_t offset : offsets) pdf += fmt::format("{:010} 00000 n \n", offset);
  pdf += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", objects.size() + 1, xref);
  return pdf;
}

PrintRequest testPageRequest(const TestPageText& text) {
  PrintRequest request;
  request.Printer = text.printer;
  request.Job.Name = "Brenn-Tavenly test page";
  request.Job.Copies = 1;
  request.Paper.Size = text.paper;
  request.Content = base64(makeTestPagePdf(text));
  return request;
}

}  // namespace tavenly
