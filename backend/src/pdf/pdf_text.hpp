// PDF text extraction with MuPDF, from bytes held in memory or from a file: the plain text of every page, the page
// count, the document information entries and the simple properties of the XMP metadata packet.
//
// Thread-safety: any number of extractions may run at once. They share one MuPDF base context
// (guarded by MuPDF's own lock callbacks); each extraction works in a context cloned from it and
// opens its own document. MuPDF's warnings and error prints are silenced.
//
// Failures: bytes MuPDF cannot open as a PDF (including a document with no pages or one that needs
// a password) throw PdfOpenError with MuPDF's message; a failure after the document was opened
// (a page that cannot be read) throws PdfReadError. The document is closed in every case.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace carrel {

struct PdfOpenError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct PdfReadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Metadata entries in document order: first the information dictionary's entries (names with a
// lower-case first letter, as "title", "author", "creationDate"; null values left out, empty values
// kept), then the properties of the XMP packet as "xmp:" and the property's local name
// ("xmp:doi" for prism:doi, "xmp:identifier" for dc:identifier), the first of each name only.
// Lists (rdf:Seq/Bag/Alt) are joined with "; ".
using PdfMetadata = std::vector<std::pair<std::string, std::string>>;

struct ParsedPDF {
  int pages = 0;
  // Every page's text in page order, joined by one line feed; a page's text is its text lines in
  // the order MuPDF delivers them, each ended by a line feed.
  std::string text;
  PdfMetadata metadata;
};

ParsedPDF extract_pdf(std::string_view bytes);
// The same from the file at `path`, read as MuPDF needs it (never whole into memory). A file that
// cannot be opened throws PdfOpenError.
ParsedPDF extract_pdf_file(const std::string& path);

}  // namespace carrel
