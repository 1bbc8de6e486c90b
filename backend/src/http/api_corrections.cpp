// Endpoint group: corrections. PATCH /references/{reference_id} changes card fields the model got
// wrong, checked and normalised as an import's card is (DOI in canonical form, category from the
// list, year a whole number or null, texts and lists no longer than a record needs), and marks
// them as the user's own. The list, the facets, the search filters and the APA text read the
// stored record, so they follow at once.
#include <algorithm>

#include "api.hpp"
#include "doi.hpp"
#include "json_values.hpp"
#include "repository.hpp"
#include "study_types.hpp"
#include "text.hpp"

namespace carrel::api {
namespace {

bool is_list_field(const std::string& field) {
  return field == "authors" || field == "keywords" || field == "key_findings";
}

// The longest text a field may hold (code points; in a list, each item) and the most items a list
// may hold: more than any record needs, and little enough that every use of a record stays quick.
struct FieldLimit {
  std::size_t chars;
  std::size_t items = 0;
};

FieldLimit field_limit(const std::string& field) {
  if (field == "title") return {4000};
  if (field == "abstract") return {20000};
  if (field == "authors") return {500, 5000};
  if (field == "keywords") return {500, 500};
  if (field == "key_findings") return {5000, 200};
  if (field == "volume" || field == "issue" || field == "pages") return {200};
  return {1000};  // journal, DOI, study type and its category
}

// Records the problem and returns false when `text` is longer than the field allows.
bool within_length(const std::string& field, const std::string& text, const Json& value, BodyReader& reader) {
  const std::size_t most = field_limit(field).chars;
  if (text::length(text) <= most) return true;
  reader.problem(field, "String should have at most " + std::to_string(most) + " characters", "string_too_long", value);
  return false;
}

// One field's corrected value, or nothing after recording the problem.
std::optional<Json> corrected_value(const std::string& field, const Json& value, BodyReader& reader) {
  if (field == "year") {
    if (value.is_null()) return value;
    auto year = json_whole_number(value);
    if (year && *year >= 1 && *year <= 9999) return Json(*year);
    reader.problem(field, "Input should be a whole year between 1 and 9999, or null", "year_type", value);
    return std::nullopt;
  }
  if (is_list_field(field)) {
    if (!value.is_array()) {
      reader.problem(field, "Input should be a valid list", "list_type", value);
      return std::nullopt;
    }
    const std::size_t most = field_limit(field).items;
    if (value.size() > most) {
      reader.problem(field, "List should have at most " + std::to_string(most) + " items", "too_long", value);
      return std::nullopt;
    }
    Json items = Json::array();
    for (const Json& item : value) {
      if (!item.is_string()) {
        reader.problem(field, "Input should be a list of strings", "string_type", value);
        return std::nullopt;
      }
      std::string trimmed = text::trim(item.get<std::string>());
      if (!within_length(field, trimmed, value, reader)) return std::nullopt;
      if (!trimmed.empty()) items.push_back(trimmed);
    }
    return items;
  }
  if (!value.is_string() && !value.is_null()) {
    reader.problem(field, "Input should be a valid string", "string_type", value);
    return std::nullopt;
  }
  std::string text = value.is_null() ? std::string() : text::trim(value.get<std::string>());
  if (!within_length(field, text, value, reader)) return std::nullopt;
  if (field == "title" && text.empty()) {
    reader.problem(field, "String should have at least 1 character", "string_too_short", value);
    return std::nullopt;
  }
  if (field == "doi" && !text.empty()) {
    std::string doi = normalize_doi(text);
    if (doi.empty()) reader.problem(field, "Input should be a DOI such as 10.1000/xyz123", "doi_format", value);
    return doi;
  }
  if (field == "study_type_category") {
    auto keys = study_type_keys();
    if (std::find(keys.begin(), keys.end(), text) == keys.end()) {
      std::string allowed;
      for (const std::string& key : keys) allowed += (allowed.empty() ? "'" : ", '") + key + "'";
      reader.problem(field, "Input should be one of " + allowed, "enum", value);
      return std::nullopt;
    }
  }
  return Json(text);
}

// The checked corrections of a PATCH body; every problem answers 422 at once.
Json read_corrections(const Json& body) {
  BodyReader reader(body);
  Json fields = Json::object();
  for (const auto& [field, value] : body.items()) {
    if (std::find(kCardFields.begin(), kCardFields.end(), field) == kCardFields.end()) {
      reader.problem(field, "Extra inputs are not permitted", "extra_forbidden", value);
      continue;
    }
    if (auto corrected = corrected_value(field, value, reader)) fields[field] = *corrected;
  }
  reader.finish();
  return fields;
}

}  // namespace

void register_correction_routes(Routes& routes) {
  routes.patch("/references/([^/]+)", [](Call& c) {
    Json fields = read_corrections(read_json_body(c.request));
    auto record = update_reference_fields(c.params[0], fields);
    if (!record) throw ApiError(404, "Reference not found.");
    send_json(c.response, reference_detail_json(*record));
  });
}

}  // namespace carrel::api
