// The information card: the thirteen fields the model fills in for one paper, as the import carries
// them to the store. Pure functions; thread-safe.
#pragma once

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace carrel {

// A tool input that does not make a valid information card (unknown key, wrong value type).
struct InformationCardError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The thirteen-field record of one paper.
struct InformationCard {
  std::string title;
  std::vector<std::string> authors;
  std::optional<long long> year;
  std::string journal;
  std::string doi;
  std::string volume;
  std::string issue;
  std::string pages;
  std::string abstract;
  std::vector<std::string> keywords;
  std::string study_type;
  std::string study_type_category = "other";
  std::vector<std::string> key_findings;

  bool operator==(const InformationCard&) const = default;
};

// The card fields, by their wire and column names.
inline constexpr std::array<std::string_view, 13> kCardFields = {
    "title",       "authors", "year",     "journal",  "doi",        "volume",
    "issue",       "pages",   "abstract", "keywords", "study_type", "study_type_category",
    "key_findings"};

// Builds a card from a JSON object: absent fields take their defaults; a key outside the thirteen,
// a null or non-text value in a text field, or anything but a list of texts in a list field throws
// InformationCardError. A year may be an integer, a whole-valued number or integer text.
InformationCard information_card_from_json(const nlohmann::json& input);
// The card as a JSON object, fields in card order.
nlohmann::ordered_json to_json(const InformationCard& card);

}  // namespace carrel
