// Test PDFs written from scratch: pages of English and Chinese text lines, pages without a text
// layer (an image only), an information dictionary with UTF-16BE strings, an optional XMP packet
// and optional RC4 encryption. The files have a correct cross-reference table.
//
// English runs use the standard Helvetica font; every other character goes through a Type0 font
// with Identity-H encoding and a ToUnicode map (no font program embedded), so text extraction
// yields the original characters.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace carrel::testing {

struct PdfPage {
  std::vector<std::string> lines;  // UTF-8 text lines, top to bottom
  bool scanned = false;            // an image and no text layer (lines are ignored)
  std::vector<double> sizes;       // type size of each line in points (10 past the end of the list)
};

enum class PdfLock {
  none,
  owner_only,     // RC4-encrypted with an empty user password: opens without asking
  user_password,  // RC4-encrypted with the user password "secret"
};

struct PdfLayout {
  std::vector<PdfPage> pages;
  std::vector<std::pair<std::string, std::string>> info;  // information entries (name without "/")
  std::string xmp;                                        // the whole XMP packet, or empty for none
  PdfLock lock = PdfLock::none;
};

std::string make_pdf(const PdfLayout& layout);

// A ready-made article: a title page in English and Chinese, body pages and a reference list.
// `pages` is at least 3. The title goes into the information dictionary; `doi` (when not empty)
// appears in the information entry "Subject" as "doi:<doi>".
PdfLayout article_layout(const std::string& title, int pages = 3, const std::string& doi = "");

// An XMP packet carrying `doi` as prism:doi and dc:identifier, and `title` as dc:title.
std::string xmp_packet(const std::string& title, const std::string& doi);

// The text that extraction is expected to give for `layout` when MuPDF keeps each line whole.
std::string expected_text(const PdfLayout& layout);

}  // namespace carrel::testing
