// The RIS reader of library files: records from "TY" to "ER", lines "XX  - value" with CRLF or LF
// ends (a line without a tag continues the value before it). Title TI/T1 (else CT, BT), authors
// AU/A1 in order, year PY/Y1/DA, journal JF/JO/T2/JA, DOI DO, volume VL, issue IS, pages SP-EP,
// abstract AB/N2, keywords KW; files from L1 and L4 (file:// links or paths), and from UR when it
// is a file:// link or a path ending in ".pdf". Pure functions: thread-safe, never throw.
#pragma once

#include <string_view>
#include <vector>

#include "library_entry.hpp"

namespace carrel {

// Whether the first line that is not blank is a record's "TY  - " line.
bool looks_like_ris(std::string_view text);

// The records of `text`, in file order; a record not closed by "ER" at the end of the text counts.
std::vector<LibraryEntry> read_ris(std::string_view text);

}  // namespace carrel
