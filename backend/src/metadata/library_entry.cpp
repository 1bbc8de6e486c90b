// Field rules shared by the library file readers.
#include "library_entry.hpp"

#include <algorithm>

#include "person_names.hpp"
#include "text.hpp"

namespace carrel {

std::optional<long long> year_in(std::string_view value) {
  auto digit = [&](std::size_t i) { return i < value.size() && value[i] >= '0' && value[i] <= '9'; };
  // A digit run counts only from its first digit and only when it is exactly four long. Longer
  // runs are skipped whole by jumping i to their end: "vol 12345, 2020" gives 2020, and "c2021"
  // gives 2021.
  for (std::size_t i = 0; i + 4 <= value.size(); ++i) {
    if (!digit(i) || (i > 0 && digit(i - 1))) continue;
    std::size_t end = i;
    while (digit(end)) ++end;
    if (end - i == 4) return std::stoll(std::string(value.substr(i, 4)));
    i = end;
  }
  return std::nullopt;
}

void add_keywords(std::vector<std::string>& keywords, std::string_view value) {
  // Looping while from <= size reads the piece after the last separator. "a;;b" gives "a" and "b",
  // and repeats are compared after squashing, case-sensitively.
  for (std::size_t from = 0; from <= value.size();) {
    std::size_t end = std::min(value.find_first_of(",;", from), value.size());
    std::string keyword = text::squash_whitespace(value.substr(from, end - from));
    if (!keyword.empty() && std::find(keywords.begin(), keywords.end(), keyword) == keywords.end())
      keywords.push_back(std::move(keyword));
    from = end + 1;
  }
}

std::string author_text(std::string_view name) {
  PersonName person = parse_person_name(name);
  // A name that parse_person_name leaves without a given part is kept as the family part alone.
  return person.given.empty() ? person.family : person.family + ", " + person.given;
}

std::string pages_text(std::string_view value) {
  std::string out = text::squash_whitespace(value);
  // Dashes become hyphens first; then spaced hyphens are closed up. "45 – 67" becomes "45 - 67",
  // then "45- 67", then "45-67".
  for (std::string_view dash : {"--", "–", "—"}) {
    for (std::size_t at = out.find(dash); at != std::string::npos; at = out.find(dash, at))
      out.replace(at, dash.size(), "-");
  }
  for (std::string_view spaced : {" -", "- "}) {
    for (std::size_t at = out.find(spaced); at != std::string::npos; at = out.find(spaced, at))
      out.replace(at, spaced.size(), "-");
  }
  return out;
}

}  // namespace carrel
