// The APA 7 reference list of chosen references: one format_apa citation each, in the order APA
// gives a reference list, as plain text and as HTML. Pure functions: thread-safe, never throw on
// any record content.
#pragma once

#include <string>
#include <vector>

#include "reference.hpp"

namespace carrel {

// The references in reference-list order: by the first author's family name letter by letter
// (spaces, punctuation, letter case and accents left out; a reference without authors by its
// title, a leading "A", "An" or "The" left out), then by year (no date first), then by title;
// references still tied keep the order given.
std::vector<ReferenceRecord> apa_order(std::vector<ReferenceRecord> references);

// `text`: one citation per line (no indent, lines joined by "\n"). `html`: one <p> per citation,
// the journal name and volume in <i>, every text escaped, joined by "\n".
struct Bibliography {
  std::string text;
  std::string html;
};
Bibliography apa_bibliography(const std::vector<ReferenceRecord>& references);

}  // namespace carrel
