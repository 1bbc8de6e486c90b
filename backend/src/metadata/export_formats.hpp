// Reference lists written as the files other reference managers import: BibTeX (biblatex reads it
// too), RIS and CSL-JSON. Each reference becomes one journal article; fields the record leaves
// empty are left out. An organisation as author (is_organisation_name), or a name of one word, is
// one literal name: CSL-JSON "literal", BibTeX in braces, RIS as written. Page ranges are written
// as the format expects ("45--67", SP and EP, "45-67").
//
// Every entry carries a citation key (the BibTeX key, the CSL-JSON id): the first author's family
// name in ASCII letters, lower-cased ("anon" without authors), then the year ("nd" without one).
// References that would share a key get "a", "b", ... "z", "aa", ... in the order given, the first
// of them none, so a reference keeps the key it has when exported alone.
//
// Output is UTF-8 (invalid bytes in records read as U+FFFD). Pure functions: thread-safe, never
// throw on any record content.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reference.hpp"

namespace carrel {

enum class ExportFormat { bibtex, ris, csl_json };

// "bibtex", "ris" or "csl-json"; nullopt for any other name.
std::optional<ExportFormat> export_format_named(std::string_view name);

// A file ready to send: its body, media type (with the charset) and file name.
struct ExportedFile {
  std::string body;
  std::string media_type;
  std::string file_name;
};

// The references in the order given, in `format`, as "carrel-references" with the format's extension.
ExportedFile export_references(ExportFormat format, const std::vector<ReferenceRecord>& references);

// The citation keys of `references`, in their order.
std::vector<std::string> citation_keys(const std::vector<ReferenceRecord>& references);

}  // namespace carrel
