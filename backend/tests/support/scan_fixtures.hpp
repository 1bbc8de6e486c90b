// Scanned PDFs made from other PDFs: pages written again as a greyscale image of the page only
// (no text layer), optionally laid over the text of another page, which then stays in the text
// layer under the image as a poor scan's embedded text does. Made with MuPDF's PDF writer.
#pragma once

#include <string>
#include <vector>

namespace carrel::testing {

enum class ScanPage {
  text,             // the page as it is
  image,            // the page's image only
  image_over_text,  // the page's image over the same page of `hidden`
};

// One letter-size page of `lines` drawn top to bottom at `size` points with MuPDF's own fonts
// (Helvetica, and its CJK fonts for what Helvetica lacks), embedded: as it would print.
std::string drawn_pdf(const std::vector<std::string>& lines, float size);

// The pages of `source`, each written as `kinds` says (pages past the end of `kinds` as `image`),
// rendered at `dpi`. Throws std::runtime_error when MuPDF fails.
std::string scan_pdf(const std::string& source, const std::vector<ScanPage>& kinds = {}, const std::string& hidden = {},
                     int dpi = 200);

}  // namespace carrel::testing
