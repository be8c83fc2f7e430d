#pragma once

#include <string>
#include <vector>

namespace tavenly::testing {

// Returns a PDF file made of `objects` (object N is objects[N-1], object 1 the catalog) with a
// correct cross-reference table, so that every reader takes it as it is.
inline std::string assemblePdf(const std::vector<std::string>& objects) {
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    const std::string number = std::to_string(offset);
    pdf += std::string(10 - number.size(), '0') + number + " 00000 n \n";
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

// Returns a valid PDF of `pages` pages with the page box `mediaBox` (A4 by default), page N
// showing "<text> page N" in Helvetica, with a correct cross-reference table so that every
// reader (Ghostscript, poppler, the print filters) takes it as it is.
inline std::string samplePdf(const std::string& text, int pages = 1, const std::string& mediaBox = "0 0 595 842") {
  std::vector<std::string> objects;
  std::string kids;
  for (int i = 0; i < pages; ++i) kids += std::to_string(4 + 2 * i) + " 0 R ";
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (int i = 0; i < pages; ++i) {
    // Near the bottom left, so the text is on the page whatever its size.
    const std::string content = "BT /F1 18 Tf 36 100 Td (" + text + " page " + std::to_string(i + 1) + ") Tj ET";
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [" + mediaBox +
                      "] /Resources << /Font << /F1 3 0 R >> >> /Contents " + std::to_string(5 + 2 * i) + " 0 R >>");
    objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
  }
  return assemblePdf(objects);
}

}  // namespace tavenly::testing
