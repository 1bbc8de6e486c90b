// APA 7th edition citation of a journal article, written from a stored reference record alone:
// authors, year, title, source, DOI link, as plain text without markup. Pure function:
// thread-safe, never throws on any record content.
#pragma once

#include <string>

#include "reference.hpp"

namespace carrel {

std::string format_apa(const ReferenceRecord& reference);

// The same citation with the part APA sets in italics marked: the journal name and, when given,
// its volume, as byte offsets [italic_begin, italic_end) of `text`; an empty range without a journal.
struct ApaCitation {
  std::string text;
  std::size_t italic_begin = 0;
  std::size_t italic_end = 0;
};
ApaCitation format_apa_marked(const ReferenceRecord& reference);

}  // namespace carrel
