// The APA 7 reference list of chosen references: one format_apa citation each, in the order APA
// gives a reference list, as plain text and as HTML. Pure functions: thread-safe, never throw on
// any record content.
#pragma once

#include <string>
#include <vector>

#include "reference.hpp"

namespace carrel {

// The references in reference-list order (APA 7, 9.44-9.47): by the authors as APA writes them,
// each by family name (an organisation by its whole name) and then initials, letter by letter
// (spaces, punctuation, letter case and accents left out), the first author first, so that one
// author's works come before those with more authors beginning with the same author and these go
// by the second author, the third...; a reference without authors by its title in the first
// author's place, a leading "A", "An" or "The" left out. Then by year (no date first), then by
// title; references still tied keep the order given.
std::vector<ReferenceRecord> apa_order(std::vector<ReferenceRecord> references);

// `text`: one citation per line (no indent, lines joined by "\n"). `html`: one <p> per citation,
// the journal name and volume in <i>, every text escaped, joined by "\n". Works of the same
// authors (as printed) in the same year take the year suffixes "a", "b", ... in list order, that
// is by title: "(2018a)", "(2018b)", "(n.d.-a)".
struct Bibliography {
  std::string text;
  std::string html;
};
Bibliography apa_bibliography(const std::vector<ReferenceRecord>& references);

}  // namespace carrel
