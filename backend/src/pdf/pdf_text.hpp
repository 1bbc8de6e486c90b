// PDF text extraction with MuPDF, from bytes held in memory or from a file: the plain text of every page, the page
// count, the document information entries and the simple properties of the XMP metadata packet.
//
// Thread-safety: any number of extractions may run at once. They share one MuPDF base context
// (guarded by MuPDF's own lock callbacks); each extraction works in a context cloned from it and
// opens its own document. MuPDF's warnings and error prints are silenced.
//
// Failures: bytes MuPDF cannot open as a PDF (including a document with no pages or one that needs
// a password) throw PdfOpenError with MuPDF's message; a failure after the document was opened
// (a page that cannot be read) throws PdfReadError. The work per document is bounded (the limits of
// settings.hpp, read as each extraction starts): a document of more pages than allowed throws
// PdfTooLargeError before any text is read, as does text that grows past its limit; reading that
// takes longer than allowed throws PdfTimeoutError (checked after each page). The document is
// closed in every case.
//
// Text recognition: a page whose text layer is blank or unusable (needs_recognition in
// text_recognition.hpp) is rendered in greyscale at kRecognitionDpi and read by Tesseract on the
// recognition pool, a few pages at once, its text then standing where the layer's would; a page
// whose recognition fails, runs out of time or gives text that is itself unusable keeps its layer's
// text (and a failure goes to the log). The time recognition takes does not count towards the document's time limit:
// each page has its own. Recognition happens unless the caller or settings::ocr_enabled() turn it off.
#pragma once

#include <functional>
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

struct PdfTooLargeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct PdfTimeoutError : std::runtime_error {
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
  // the order MuPDF delivers them, each ended by a line feed, with the words broken at a line end
  // joined again (line_hyphens.hpp) unless the extraction keeps them as printed.
  std::string text;
  // Where each page's text begins in `text`, in code points: page_starts[0] is 0, and page i + 1
  // begins right after the line feed that ends page i. One entry per page.
  std::vector<long long> page_starts;
  PdfMetadata metadata;
  int ocr_pages = 0;  // pages whose text came from recognition
};

inline constexpr int kRecognitionDpi = 200;

// Whether pages without a usable text layer are recognised, and who hears of its progress: once
// with 0 done when the pages to recognise are known (none: never called), then after each page.
struct RecognitionOptions {
  bool enabled = true;
  std::function<void(int done, int total)> progress;
};

// Whether words broken at a line end are joined again (the text stored by older versions kept them).
enum class LineEndHyphens { join, keep };

ParsedPDF extract_pdf(std::string_view bytes, const RecognitionOptions& recognition = {});
// The same from the file at `path`, read as MuPDF needs it (never whole into memory). A file that
// cannot be opened throws PdfOpenError.
ParsedPDF extract_pdf_file(const std::string& path, LineEndHyphens hyphens = LineEndHyphens::join,
                           const RecognitionOptions& recognition = {});

}  // namespace carrel
