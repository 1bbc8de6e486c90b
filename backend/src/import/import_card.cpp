// The card step of an import: the model first, the article when it gives nothing; then the DOI and
// the metadata sources.
#include "import_card.hpp"

#include "doi.hpp"
#include "front_matter.hpp"
#include "log.hpp"
#include "metadata_card.hpp"
#include "study_types.hpp"
#include "text.hpp"

namespace carrel {
namespace {

// The DOI the article carries: in its PDF entries, else in its front matter.
std::string article_doi(const ParsedPDF& parsed) {
  std::string doi = extract_doi_from_pdf_metadata(parsed.metadata);
  return doi.empty() ? extract_doi_from_text(parsed.text) : doi;
}

void take(std::string& field, const std::string& value) {
  if (!value.empty()) field = value;
}

// `card` with the bibliographic fields of `found` over it as `basis` says.
InformationCard merged(InformationCard card, const InformationCard& found, CardBasis basis) {
  take(card.doi, found.doi);
  take(card.journal, found.journal);
  if (found.year) card.year = found.year;
  take(card.volume, found.volume);
  take(card.issue, found.issue);
  take(card.pages, found.pages);
  if (basis == CardBasis::model) {
    if (text::is_blank(card.title)) take(card.title, found.title);
    return card;
  }
  take(card.title, found.title);
  if (!found.authors.empty()) card.authors = found.authors;
  if (basis == CardBasis::article || card.abstract.empty()) take(card.abstract, found.abstract);
  return card;
}

// The model's card completed from the DOI and the sources, or nothing (with the failure's message
// in `error` when a model is set up but failed).
std::optional<InformationCard> model_card(const ImportContext& context, const ParsedPDF& parsed,
                                          std::optional<std::string>& error) {
  std::unique_ptr<AIClient> client;
  try {
    client = context.model_client();
  } catch (const AIClientConfigurationError&) {
    return std::nullopt;
  }
  try {
    return card_with_sources(client->extract_record(parsed.text), CardBasis::model, parsed, context.metadata_sources);
  } catch (const ModelCallError& e) {
    error = e.what();
  } catch (const AIClientResponseError& e) {
    error = e.what();
  } catch (const InformationCardError& e) {
    error = e.what();
  }
  return std::nullopt;
}

}  // namespace

InformationCard card_with_sources(InformationCard card, CardBasis basis, const ParsedPDF& parsed,
                                  const std::vector<std::shared_ptr<const MetadataSource>>& sources) {
  const std::string own_doi = card.doi;
  std::string doi = basis == CardBasis::article ? normalize_doi(own_doi) : article_doi(parsed);
  if (doi.empty()) doi = basis == CardBasis::article ? article_doi(parsed) : normalize_doi(own_doi);
  card.doi = doi;

  // What the sources gave: a record fills only what earlier ones left blank.
  InformationCard found;
  for (const auto& source : sources) {
    try {
      if (auto record = source->lookup({merged(card, found, basis), basis == CardBasis::article}))
        found = merged(*record, found, CardBasis::article);
    } catch (const std::exception& e) {
      sidecar_log(std::string("a metadata source failed: ") + e.what());
    }
  }
  card = merged(card, found, basis);
  // The model's DOI stays as it wrote it when no DOI is found.
  if (card.doi.empty() && basis == CardBasis::model) card.doi = own_doi;
  return card;
}

ImportCard make_import_card(const ImportContext& context, const ParsedPDF& parsed, const std::string& pdf_path,
                            const nlohmann::json& given) {
  nlohmann::json fields = given.is_null() ? nlohmann::json::object() : given;
  information_card_from_json(fields);  // refuses what is not an object of card fields

  ImportCard out;
  if (auto card = model_card(context, parsed, out.error)) {
    out.card = *card;
  } else {
    InformationCard article = article_card(parsed, read_front_matter(pdf_path));
    article.doi = fields.contains("doi") && fields["doi"].is_string() ? fields["doi"].get<std::string>() : "";
    out.card = card_with_sources(article, CardBasis::article, parsed, context.metadata_sources);
    out.card.study_type_category = infer_study_type_category({out.card.title, out.card.abstract});
    out.origin.source = "metadata";
    out.origin.pending = true;
  }
  if (!fields.empty()) {
    nlohmann::json merged = to_json(out.card);
    for (const auto& [name, value] : fields.items()) {
      merged[name] = value;
      out.origin.given_fields.push_back(name);
    }
    out.card = information_card_from_json(merged);
  }
  return out;
}

}  // namespace carrel
