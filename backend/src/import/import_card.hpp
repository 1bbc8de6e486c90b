// The information card of one import: the model's card completed from the DOI and Crossref when a
// model is set up and answers with one; otherwise the card made from the article itself and
// Crossref (metadata_card), marked as waiting for the model's fields. The importer's own values
// (`given`) win over both and are kept like corrected fields.
//
// A model that is not set up, or that fails (no connection, time-out, an error status, a reply
// without a valid card), never fails the import: its message (already free of secrets) is kept
// in `error`. Throws InformationCardError for a `given` value that is not an object of card fields
// (information_card_from_json); anything else only for unexpected failures. Thread-safe.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "card.hpp"
#include "pdf_text.hpp"
#include "repository.hpp"

namespace carrel {

struct ImportCard {
  InformationCard card;
  CardOrigin origin;
  std::optional<std::string> error;  // why a configured model gave no card
};

// `pdf_path` is the PDF's file, read again for its front matter when the model gives no card.
ImportCard make_import_card(const ParsedPDF& parsed, const std::string& pdf_path, const nlohmann::json& given);

}  // namespace carrel
