// The information card: reading it from a model's tool input, and its JSON form.
#include "card.hpp"

#include "json_values.hpp"
#include "settings.hpp"

namespace carrel {
namespace {

// [[noreturn]] lets card_year end on this call without a return statement. An example message is:
// field "doi" must be text.
[[noreturn]] void card_error(const std::string& field, const char* expected) {
  throw InformationCardError("Invalid information card: field \"" + field + "\" must be " + expected + ".");
}

// Only a JSON string passes; null is rejected like any other non-text value.
std::string card_text(const nlohmann::json& value, const std::string& field) {
  if (!value.is_string()) card_error(field, "text");
  return value.get<std::string>();
}

// An empty list is accepted. The first item that is not text rejects the whole field.
std::vector<std::string> card_text_list(const nlohmann::json& value, const std::string& field) {
  if (!value.is_array()) card_error(field, "a list of texts");
  std::vector<std::string> out;
  for (const auto& item : value) {
    if (!item.is_string()) card_error(field, "a list of texts");
    out.push_back(item.get<std::string>());
  }
  return out;
}

// Null means no year. Number forms are tried first through json_whole_number, then text through
// parse_integer, so " 2_021 " gives 2021. Anything else throws.
std::optional<long long> card_year(const nlohmann::json& value) {
  if (value.is_null()) return std::nullopt;
  if (auto n = json_whole_number(value)) return n;
  if (value.is_string())
    if (auto n = settings::parse_integer(value.get<std::string>())) return *n;
  card_error("year", "an integer or null");
}

}  // namespace

// Keys are visited in the object's own order, which nlohmann::json keeps sorted by name. So the
// first bad key in that order is the one reported: for {"zz":1,"title":5} it is the error for
// "title". Fields the input does not name keep their defaults, such as "other" for
// study_type_category.
InformationCard information_card_from_json(const nlohmann::json& input) {
  if (!input.is_object()) throw InformationCardError("Invalid information card: expected a JSON object.");
  InformationCard card;
  for (const auto& item : input.items()) {
    const std::string& key = item.key();
    const auto& v = item.value();
    if (key == "title")
      card.title = card_text(v, key);
    else if (key == "authors")
      card.authors = card_text_list(v, key);
    else if (key == "year")
      card.year = card_year(v);
    else if (key == "journal")
      card.journal = card_text(v, key);
    else if (key == "doi")
      card.doi = card_text(v, key);
    else if (key == "volume")
      card.volume = card_text(v, key);
    else if (key == "issue")
      card.issue = card_text(v, key);
    else if (key == "pages")
      card.pages = card_text(v, key);
    else if (key == "abstract")
      card.abstract = card_text(v, key);
    else if (key == "keywords")
      card.keywords = card_text_list(v, key);
    else if (key == "study_type")
      card.study_type = card_text(v, key);
    else if (key == "study_type_category")
      card.study_type_category = card_text(v, key);
    else if (key == "key_findings")
      card.key_findings = card_text_list(v, key);
    else
      throw InformationCardError("Invalid information card: unknown field \"" + key + "\".");
  }
  return card;
}

// ordered_json keeps insertion order, so the fields come out in kCardFields order. The year goes
// through json_or_null.
nlohmann::ordered_json to_json(const InformationCard& card) {
  nlohmann::ordered_json out;
  out["title"] = card.title;
  out["authors"] = card.authors;
  out["year"] = json_or_null(card.year);
  out["journal"] = card.journal;
  out["doi"] = card.doi;
  out["volume"] = card.volume;
  out["issue"] = card.issue;
  out["pages"] = card.pages;
  out["abstract"] = card.abstract;
  out["keywords"] = card.keywords;
  out["study_type"] = card.study_type;
  out["study_type_category"] = card.study_type_category;
  out["key_findings"] = card.key_findings;
  return out;
}

}  // namespace carrel
