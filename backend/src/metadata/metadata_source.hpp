// A source of an article's bibliographic record beside the article itself (Crossref, for one):
// asked with what is known of the article so far, it answers the fields it knows of the work, or
// nothing. Which of them win over a card's own is the importer's choice (import_card).
//
// A source may throw; whoever asks it goes on without its answer. One source serves every import
// at once: lookup must be thread-safe.
#pragma once

#include <optional>

#include "card.hpp"

namespace carrel {

// What is known of an article when its sources are asked.
struct ArticleClues {
  // The card so far. Its DOI is normalised (empty: none known yet); its title, authors, year and
  // journal are what a source may look the work up by.
  InformationCard card;
  // The title was read from the article's entries and first page (its words may be broken or run
  // together), not written by the model.
  bool title_from_page = false;
};

class MetadataSource {
 public:
  virtual ~MetadataSource() = default;
  // The work's fields this source knows (blank ones unknown), or nothing.
  virtual std::optional<InformationCard> lookup(const ArticleClues& clues) const = 0;
};

}  // namespace carrel
