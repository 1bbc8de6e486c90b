// The card step of an import: the model first, the article and Crossref when it gives nothing.
#include "import_card.hpp"

#include <memory>

#include "ai_client.hpp"
#include "doi.hpp"
#include "front_matter.hpp"
#include "metadata_card.hpp"

namespace carrel {
namespace {

// The model's card completed from the DOI and Crossref, or nothing (with the failure's message in
// `error` when a model is set up but failed).
std::optional<InformationCard> model_card(const ParsedPDF& parsed, std::optional<std::string>& error) {
  std::unique_ptr<AIClient> client;
  try {
    client = get_ai_client();
  } catch (const AIClientConfigurationError&) {
    return std::nullopt;
  }
  try {
    return enrich_reference_card(client->extract_record(parsed.text), parsed.text, parsed.metadata);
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

ImportCard make_import_card(const ParsedPDF& parsed, const std::string& pdf_path, const nlohmann::json& given) {
  nlohmann::json fields = given.is_null() ? nlohmann::json::object() : given;
  information_card_from_json(fields);  // refuses what is not an object of card fields

  ImportCard out;
  if (auto card = model_card(parsed, out.error)) {
    out.card = *card;
  } else {
    std::string given_doi = fields.contains("doi") && fields["doi"].is_string() ? fields["doi"].get<std::string>() : "";
    out.card = metadata_card(parsed, read_front_matter(pdf_path), given_doi);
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
