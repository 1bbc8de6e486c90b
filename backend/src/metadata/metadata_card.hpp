// The information card of a paper read from the article itself, without a model or a lookup:
//   1. the PDF's information and XMP entries (title, authors, keywords);
//   2. the front matter where they fall short: the largest-type title of page 1 (unless the PDF's
//      own title is printed there), the authors from the lines under it, the latest year on
//      page 1.
// Its DOI and the fields of Crossref and other sources are the importer's to add (import_card).
//
// Never throws; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "card.hpp"
#include "front_matter.hpp"
#include "pdf_text.hpp"

namespace carrel {

InformationCard article_card(const ParsedPDF& parsed, const FrontMatter& front);

// The authors named in the lines under a title: affiliation marks, degrees and numbers dropped,
// names split at commas, semicolons, "and" and "&"; reading stops at the first affiliation.
std::vector<std::string> byline_authors(const std::vector<std::string>& byline);
// The latest plausible publication year (1900 to next year) in `text`.
std::optional<long long> latest_year(const std::string& text);

}  // namespace carrel
