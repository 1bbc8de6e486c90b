// The import of one PDF into the library, free of any transport: the PDF is read from a private
// incoming file (an upload received by the caller, or the copy of a file named by path), its text
// extracted, its information card made (import_card: the model's, or one from the article when no
// model gives one, with the metadata sources' fields), its files staged, its text chunked; then its
// row, chunks (with their keyword entries) and published files appear in one step, and the
// context's index is told (it embeds the chunks in the background).
//
// Each import runs on its caller's thread; any number may run at once. Failures throw: ImportError
// for what the caller must answer as such (its input, a missing file, a file too large);
// InformationCardError for given card fields that are not a card; anything else for an unexpected
// failure. A model that is missing or fails does not fail the import. A failure after the
// reference id was made removes everything the import wrote (row, chunks, stored files and the
// reference's folder) before it is thrown.
#pragma once

#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

#include "import_context.hpp"
#include "pdf_text.hpp"
#include "reference.hpp"
#include "storage.hpp"

namespace carrel {

enum class ImportFailure {
  invalid_input,  // not a readable PDF, no text, not a file, not named .pdf
  not_found,      // no file at the path
  too_large,      // larger than the upload limit, or more pages or text than a document may have
  too_slow,       // its text took longer to read than a document may take
};

struct ImportError : std::runtime_error {
  ImportError(ImportFailure failure, const std::string& message);
  ImportFailure failure;
};

// A PDF to import, with the name its sender gave it.
struct PdfSource {
  std::string filename;
  IncomingPdf pdf;
};

// What the importer asks for beyond the PDF.
struct ImportOptions {
  nlohmann::json card;          // card fields whose values win over everything else (null: none)
  bool skip_duplicate = false;  // a file already stored (same SHA-256) is not stored again
  // Asked between the import's steps (once its text is read, once its card is made): true stops
  // the import before anything is stored, with ModelCallStopped (its client went away).
  std::function<bool()> stop;
};

struct ImportedReference {
  ReferenceRecord record;
  std::string filename;
  int pages = 0;
  std::size_t chars = 0;                  // code points of the extracted text
  std::optional<std::string> card_error;  // why a configured model gave no card
  std::string duplicate_of;               // with skip_duplicate: the stored reference (nothing else is set)
};

// "PDF is larger than N MiB." for the configured upload limit.
std::string pdf_too_large_message();

// Copies the PDF at `path` ("~" and "~user" expanded, relative to the working folder) into an
// incoming file, so that the import reads a file no other program changes under it.
PdfSource copy_pdf_from_path(const std::string& path);

// The text and metadata of the incoming PDF named `filename`, its pages without a usable text layer
// recognised (listed in recognition_progress() meanwhile).
ParsedPDF read_pdf(const IncomingPdf& pdf, const std::string& filename);

// Imports the PDF with the context's model, sources and index, and returns the stored record.
ImportedReference import_pdf(const ImportContext& context, PdfSource source, const ImportOptions& options = {});

}  // namespace carrel
