// The information card of one import: the model's card when a model is set up and answers with
// one; otherwise the card read from the article itself (article_card, its study-type category
// inferred from its title and abstract once complete), marked as waiting for the model's fields.
// Either gets the DOI the article carries and the fields of the context's metadata
// sources (card_with_sources). The importer's own values (`given`) win over all and are kept like
// corrected fields.
//
// A model that is not set up, or that fails (no connection, time-out, an error status, a reply
// without a valid card), never fails the import: its message (already free of secrets) is kept
// in `error`; nor does a metadata source that fails (its message goes to the log). Throws
// InformationCardError for a `given` value that is not an object of card fields
// (information_card_from_json); anything else only for unexpected failures. Thread-safe.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "card.hpp"
#include "import_context.hpp"
#include "pdf_text.hpp"
#include "repository.hpp"

namespace carrel {

struct ImportCard {
  InformationCard card;
  CardOrigin origin;
  std::optional<std::string> error;  // why a configured model gave no card
};

// `pdf_path` is the PDF's file, read again for its front matter when the model gives no card.
ImportCard make_import_card(const ImportContext& context, const ParsedPDF& parsed, const std::string& pdf_path,
                            const nlohmann::json& given);

// Which card the sources complete, and so which of its fields they may replace.
enum class CardBasis {
  // The model's card of an import: the sources give the DOI, journal, year, volume, issue and
  // pages, and the title when the model wrote none.
  model,
  // The card read from the article: every field a source gives wins.
  article,
  // The model's card completing a pending one: every field a source gives wins, but the model's
  // abstract stays when it wrote one.
  completion,
};

// `card` with the best DOI and the sources' bibliographic fields (DOI, title, authors, year,
// journal, volume, issue, pages, abstract) over it as `basis` says. The DOI is the article's own
// (its PDF entries, then its front matter) before the card's, except on an article basis, whose
// card holds the importer's DOI (or none), taken first. The sources are asked in order with the
// card as known so far; an earlier source's fields win over a later one's.
InformationCard card_with_sources(InformationCard card, CardBasis basis, const ParsedPDF& parsed,
                                  const std::vector<std::shared_ptr<const MetadataSource>>& sources);

}  // namespace carrel
