// One entry of a reference manager's library file (BibTeX, RIS or CSL-JSON) as its reader gives
// it: the citation key, the bibliographic fields as a card (study type and findings left empty),
// and the files the entry names, as written (relative or absolute paths, file:// links, paths of
// another system), in the entry's order; and the field rules the readers share.
// Pure functions: thread-safe, never throw on any text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "card.hpp"

namespace carrel {

struct LibraryEntry {
  std::string key;
  InformationCard card;
  std::vector<std::string> files;
};

// The first four-digit number of `value` standing alone ("2021", "2021-03-04", "c2021"), or nullopt.
std::optional<long long> year_in(std::string_view value);

// Keywords separated by "," or ";" (or items already apart), trimmed, blanks and repeats left out.
void add_keywords(std::vector<std::string>& keywords, std::string_view value);

// A person's name as the library stores it: "Family, Given", or the name alone when it has one part.
std::string author_text(std::string_view name);

// A page range with its dash as a hyphen ("45–67" and "45--67" give "45-67"), trimmed.
std::string pages_text(std::string_view value);

}  // namespace carrel
