// Hostile PDFs, written object by object with a correct cross-reference table.
#include "hostile_pdfs.hpp"

#include <cstdio>
#include <vector>

namespace carrel::testing {

// The document is built as a list of object bodies numbered from 1, then serialized with an offset
// table. With levels = 2 and fanout = 10, object 5 lists page 4 ten times with /Count 10, object 6
// lists object 5 ten times with /Count 100, and the catalog points to 6.
std::string page_tree_pdf(int levels, int fanout) {
  // Objects: 1 catalog, 2 font, 3 content, 4 the page, then the tree's nodes from the page's parent
  // (5) up to the root (4 + levels).
  const std::string content = "BT /F1 12 Tf 72 720 Td (The same page again) Tj ET";
  std::vector<std::string> bodies = {
      "<< /Type /Catalog /Pages " + std::to_string(4 + levels) + " 0 R >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      "<< /Type /Page /Parent 5 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 2 0 R >> >> /Contents 3 0 "
      "R >>"};
  long long count = 1;
  for (int level = 1; level <= levels; ++level) {
    const int node = 4 + level;
    // Only the lowest tree node lists the page itself; every higher node lists the node just below
    // it, `fanout` times.
    const int child = level == 1 ? 4 : node - 1;
    count *= fanout;
    std::string kids;
    for (int k = 0; k < fanout; ++k) kids += std::to_string(child) + " 0 R ";
    // Every node except the root gets /Parent, pointing to the next object up, which is the node
    // one level higher.
    std::string parent = level < levels ? " /Parent " + std::to_string(node + 1) + " 0 R" : "";
    bodies.push_back("<< /Type /Pages" + parent + " /Kids [" + kids + "] /Count " + std::to_string(count) + " >>");
  }

  std::string out = "%PDF-1.7\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    // The offset is taken before the object is appended, so it is the byte where "N 0 obj" begins,
    // which is what the xref entry needs.
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  // The table starts at object 0, the free-list head, so it has one more entry than there are
  // bodies.
  out += "xref\n0 " + std::to_string(bodies.size() + 1) + "\n0000000000 65535 f \n";
  char line[32];
  for (std::size_t offset : offsets) {
    // Each entry is exactly 20 bytes: a ten-digit offset, the generation, "n" and a space-newline
    // ending.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(bodies.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

}  // namespace carrel::testing
