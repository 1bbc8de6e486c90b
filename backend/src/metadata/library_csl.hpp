// The CSL-JSON reader of library files: an array of items as export_formats writes them (id,
// title, author as family/given or literal, issued date-parts, container-title, volume, issue,
// page, DOI, abstract, keyword) and, when present, `file`: a path or file:// link, or an array of
// them. Numbers stand for their text. Pure functions: thread-safe.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "library_entry.hpp"

namespace carrel {

// The items of `text`; nullopt when it is not JSON or not an array of objects.
std::optional<std::vector<LibraryEntry>> read_csl_json(std::string_view text);

}  // namespace carrel
