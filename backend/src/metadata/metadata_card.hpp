// The information card of a paper made without a model, from the article itself and Crossref:
//   1. the PDF's information and XMP entries (title, authors, keywords);
//   2. the DOI the paper carries (its metadata, then its front matter), or the one given;
//   3. with a DOI and Crossref lookup on, Crossref's record: title, authors, year, journal, volume,
//      issue, pages and abstract win over the PDF's entries;
//   4. without a DOI, the front matter: the largest-type title of page 1 (unless the PDF's own
//      title is printed there), the authors from the lines under it, the latest year on page 1;
//      then a Crossref search by that title and first author, taken only on a close title match
//      and a year within one (search_crossref_title);
//   5. the study-type category inferred from the title and abstract.
//
// Never throws because of a lookup (Crossref failures leave the card as it is); thread-safe.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "card.hpp"
#include "front_matter.hpp"
#include "pdf_text.hpp"

namespace carrel {

// `given_doi` (when not empty) is taken before any DOI the paper carries.
InformationCard metadata_card(const ParsedPDF& parsed, const FrontMatter& front, const std::string& given_doi = "");

// The authors named in the lines under a title: affiliation marks, degrees and numbers dropped,
// names split at commas, semicolons, "and" and "&"; reading stops at the first affiliation.
std::vector<std::string> byline_authors(const std::vector<std::string>& byline);
// The latest plausible publication year (1900 to next year) in `text`.
std::optional<long long> latest_year(const std::string& text);

}  // namespace carrel
