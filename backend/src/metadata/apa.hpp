// APA 7th edition citation of a journal article, written from a stored reference record alone:
// authors, year, title, source, DOI link, as plain text without markup. A title ending in "?" or
// "!" takes no added period; page ranges take an en dash; hyphenated given names keep their
// hyphen ("Sartre, J.-P."); an organisation as author (is_organisation_name) stands as written.
// Pure functions: thread-safe, never throw on any record content.
#pragma once

#include <string>

#include "reference.hpp"

namespace carrel {

std::string format_apa(const ReferenceRecord& reference);

// The same citation with the part APA sets in italics marked: the journal name and, when given,
// its volume, as byte offsets [italic_begin, italic_end) of `text`; an empty range without a journal.
// `year_suffix` ("a", "b", ...) follows the year, as a reference list gives it to works of the same
// authors in the same year: "(2018a)", "(n.d.-a)"; empty for a citation on its own.
struct ApaCitation {
  std::string text;
  std::size_t italic_begin = 0;
  std::size_t italic_end = 0;
};
ApaCitation format_apa_marked(const ReferenceRecord& reference, const std::string& year_suffix = "");

// One stored author as APA writes it: the family name and the initials of the given names
// ("J.-P."); an organisation, or a name in one part, whole in `family` with no initials. Blank
// gives an empty family.
struct ApaAuthor {
  std::string family;
  std::string initials;
  bool operator==(const ApaAuthor&) const = default;
};
ApaAuthor apa_author(const std::string& author);

}  // namespace carrel
