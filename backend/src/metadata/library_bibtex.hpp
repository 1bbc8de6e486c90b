// The BibTeX reader of library files: regular entries of any type (@comment, @preamble and
// @string are read as BibTeX reads them; @string macros are expanded), their LaTeX turned into
// Unicode (latex_text), their author lists split at "and" and each name by person_names, and the
// files of their `file` field in the forms reference managers write.
//
// read_bibtex serialises on one process-wide lock (btparse keeps global state); the other
// functions are pure. Nothing throws on any text: entries btparse cannot read are left out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "library_entry.hpp"

namespace carrel {

// Whether `text` holds something shaped like a BibTeX entry ("@type{" or "@type(").
bool looks_like_bibtex(std::string_view text);

// The regular entries of `text`, in file order.
std::vector<LibraryEntry> read_bibtex(std::string_view text);

// The paths a `file` field names, in order: items separated by ";", each "Description:path:type",
// ":path:type", "path:type" or a plain path. "\:", "\;" and "\\" stand for ":", ";" and "\"
// ("$\backslash$" for "\" as well); a drive letter's colon ("C:\...") stays with its path.
std::vector<std::string> bibtex_file_paths(std::string_view field);

}  // namespace carrel
