// CSL-JSON library files through nlohmann::json.
#include "library_csl.hpp"

#include <nlohmann/json.hpp>

#include "doi.hpp"
#include "text.hpp"

namespace carrel {
namespace {

using Json = nlohmann::json;

// The text of a value: a text as it is, a number as written, the first element of an array;
// empty for anything else.
std::string text_of(const Json& value) {
  // Strings are cleaned with sanitize_utf8, then runs of whitespace are squashed, so a title
  // broken over lines reads as one line.
  if (value.is_string()) return text::squash_whitespace(text::sanitize_utf8(value.get<std::string>()));
  // dump writes the number as JSON text, so a volume given as 12 reads "12" and 3.5 reads "3.5".
  if (value.is_number()) return value.dump();
  // Only the first element counts, and nested arrays are descended: ["Nature", "Nat."] gives
  // "Nature".
  if (value.is_array() && !value.empty()) return text_of(value.front());
  return {};
}

std::string field(const Json& item, const char* name) {
  auto it = item.find(name);
  return it == item.end() ? std::string() : text_of(*it);
}

// A literal name wins over family and given. {"family":"Smith","given":"Ann"} gives "Smith, Ann".
// A person with only a given name, or an element that is not an object, adds nothing.
std::vector<std::string> authors_of(const Json& item) {
  std::vector<std::string> out;
  auto it = item.find("author");
  if (it == item.end() || !it->is_array()) return out;
  for (const Json& person : *it) {
    if (!person.is_object()) continue;
    std::string family = field(person, "family"), given = field(person, "given");
    std::string literal = field(person, "literal");
    if (!literal.empty())
      out.push_back(literal);
    else if (!family.empty())
      out.push_back(given.empty() ? family : family + ", " + given);
  }
  return out;
}

// When date-parts has a non-empty first part, its first value decides the year, even if year_in
// finds none there. Raw and then literal are tried only when date-parts has no first part. [[2021,
// 3, 4]] gives 2021.
std::optional<long long> year_of(const Json& item) {
  auto it = item.find("issued");
  if (it == item.end() || !it->is_object()) return std::nullopt;
  auto parts = it->find("date-parts");
  if (parts != it->end() && parts->is_array() && !parts->empty() && (*parts)[0].is_array() && !(*parts)[0].empty())
    return year_in(text_of((*parts)[0][0]));
  for (const char* name : {"raw", "literal"}) {
    if (auto year = year_in(field(*it, name))) return year;
  }
  return std::nullopt;
}

LibraryEntry entry_of(const Json& item) {
  LibraryEntry entry;
  entry.key = field(item, "id");
  InformationCard& card = entry.card;
  card.title = field(item, "title");
  card.authors = authors_of(item);
  card.year = year_of(item);
  card.journal = field(item, "container-title");
  card.doi = normalize_doi(field(item, "DOI"));
  card.volume = field(item, "volume");
  card.issue = field(item, "issue");
  // pages_text turns "45--67" into "45-67".
  card.pages = pages_text(field(item, "page"));
  // The abstract is taken only when it is a string. Unlike the other fields it skips
  // squash_whitespace, so whitespace inside it stays as written.
  if (auto abstract = item.find("abstract"); abstract != item.end() && abstract->is_string())
    card.abstract = text::trim(text::sanitize_utf8(abstract->get<std::string>()));
  // Each element of a keyword array is split again at "," and ";". The string "a, b; c" gives
  // three keywords.
  if (auto keywords = item.find("keyword"); keywords != item.end()) {
    if (keywords->is_array()) {
      for (const Json& keyword : *keywords) add_keywords(card.keywords, text_of(keyword));
    } else {
      add_keywords(card.keywords, text_of(*keywords));
    }
  }
  if (auto file = item.find("file"); file != item.end()) {
    // A single value is wrapped in a one-element array, so both forms share one loop. Non-string
    // and blank items are skipped.
    for (const Json& path : file->is_array() ? *file : Json::array({*file})) {
      if (path.is_string() && !text::is_blank(path.get<std::string>()))
        entry.files.push_back(text::trim(text::sanitize_utf8(path.get<std::string>())));
    }
  }
  return entry;
}

}  // namespace

std::optional<std::vector<LibraryEntry>> read_csl_json(std::string_view text) {
  // With exceptions disabled, a syntax error yields a discarded value instead of throwing.
  Json items = Json::parse(text, nullptr, false);
  if (items.is_discarded() || !items.is_array()) return std::nullopt;
  std::vector<LibraryEntry> entries;
  for (const Json& item : items) {
    // One item that is not an object rejects the whole file, not just that item.
    if (!item.is_object()) return std::nullopt;
    entries.push_back(entry_of(item));
  }
  return entries;
}

}  // namespace carrel
