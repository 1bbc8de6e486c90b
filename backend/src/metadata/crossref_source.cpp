// The Crossref work of an article, found by its DOI or its title.
#include "crossref_source.hpp"

#include <string>

#include "doi.hpp"

namespace carrel {

std::optional<InformationCard> CrossrefSource::lookup(const ArticleClues& clues) const {
  const InformationCard& known = clues.card;
  std::string doi = known.doi;
  if (doi.empty() && clues.title_from_page)
    doi = search_crossref_title(known.title, known.authors.empty() ? "" : known.authors.front(), known.year);
  else if (doi.empty())
    doi = lookup_crossref_doi(known);
  if (doi.empty()) return std::nullopt;
  InformationCard found;
  found.doi = doi;
  CrossrefWork work = lookup_crossref_work(doi);
  return work.empty() ? found : overlay_crossref_record(found, work);
}

}  // namespace carrel
