// A reference manager's library file read for import: its format found from its content (CSL-JSON,
// RIS or BibTeX, whatever its name), its entries read by that format's reader, and each entry's
// PDF found on disk: the first file it names that exists and is a PDF, relative paths taken from
// the library file's folder.
//
// Text that is not UTF-8 is read as Latin-1 (older exports). Throws LibraryFileError; reads the
// file system, keeps no state: thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "library_entry.hpp"

namespace carrel {

enum class LibraryFailure {
  not_found,    // no file at the path
  unreadable,   // a folder, or a file that cannot be read
  too_large,    // larger than kLibraryFileLimit
  not_library,  // neither CSL-JSON, RIS nor BibTeX
};

struct LibraryFileError : std::runtime_error {
  LibraryFileError(LibraryFailure failure, const std::string& message);
  LibraryFailure failure;
};

inline constexpr std::size_t kLibraryFileLimit = 256u << 20;

enum class LibraryFormat { bibtex, ris, csl_json };

// "bibtex", "ris" or "csl-json".
std::string_view library_format_name(LibraryFormat format);

// Why an entry has no PDF: it names no file, none of its files exists (a path of another system,
// such as "C:\...", never does here), or those that exist are not PDFs (by name and content).
enum class PdfProblem { none, no_file, file_missing, not_pdf };

// "no_file", "file_missing" or "not_pdf" (empty for none).
std::string_view pdf_problem_name(PdfProblem problem);

// An entry's PDF: its absolute path, or why there is none.
struct FoundPdf {
  std::optional<std::string> pdf;
  PdfProblem problem = PdfProblem::none;
};

struct LibraryFileEntry {
  LibraryEntry entry;
  FoundPdf found;
};

struct LibraryFile {
  LibraryFormat format;
  std::vector<LibraryFileEntry> entries;
};

// Reads the library file at `path` ("~/" expanded, relative to the working folder).
LibraryFile read_library_file(const std::string& path);

// The PDF of an entry naming `files` (as written in a library file in `folder`): file:// links are
// decoded, links of other schemes are not files, "~/" is the home folder, and a relative path that
// is not found in `folder` is tried once more from the root (some managers drop its leading "/").
FoundPdf find_entry_pdf(const std::vector<std::string>& files, const std::string& folder);

}  // namespace carrel
