// Crossref as a metadata source: the work of the clues' DOI or, without one, of the DOI a
// bibliographic search by the clues' title finds (search_crossref_title for a title read from the
// page, which must share its words and meet its year; lookup_crossref_doi for a model's). Its
// answer is the DOI found with, when Crossref has the work, every field overlay_crossref_record
// reads of it. The settings (CARREL_CROSSREF_*) are read at every lookup. Never throws: a failed
// lookup gives less or nothing (doi.hpp). Thread-safe.
#pragma once

#include <optional>

#include "metadata_source.hpp"

namespace carrel {

class CrossrefSource : public MetadataSource {
 public:
  std::optional<InformationCard> lookup(const ArticleClues& clues) const override;
};

}  // namespace carrel
