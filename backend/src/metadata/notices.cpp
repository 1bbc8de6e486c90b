// Crossref notices: the updates that name a DOI.
#include "notices.hpp"

#include <algorithm>
#include <cstdio>

#include "crossref_client.hpp"
#include "doi.hpp"
#include "settings.hpp"
#include "text.hpp"

namespace carrel {
namespace {

using Json = nlohmann::ordered_json;

// Normalises the DOI, then lower-cases it, so two spellings of one DOI compare equal; an empty
// result means there is no DOI to match.
std::string same_doi_form(std::string_view doi) { return text::lower(normalize_doi(doi)); }

// "retraction", "expression_of_concern": Crossref's type in lower case with underscores.
std::string notice_kind(const std::string& type) {
  std::string kind = text::lower(text::trim(type));
  // Trims and lower-cases first, so " Partial Retraction" becomes "partial_retraction".
  std::replace_if(
      kind.begin(), kind.end(), [](char c) { return c == '-' || c == ' '; }, '_');
  return kind;
}

// "2020-05-01" from {"date-parts": [[2020, 5, 1]]}, or as much of it as is given.
std::string notice_date(const Json& update) {
  auto updated = update.find("updated");
  if (updated == update.end() || !updated->is_object()) return {};
  auto parts = updated->find("date-parts");
  // Only the first date-parts array is read.
  if (parts == updated->end() || !parts->is_array() || parts->empty() || !(*parts)[0].is_array()) return {};
  std::string out;
  const Json& first = (*parts)[0];
  // Reads at most year, month and day, and stops at the first part that is not an integer: [[2020,
  // 5]] gives "2020-05".
  for (std::size_t i = 0; i < first.size() && i < 3 && first[i].is_number_integer(); ++i) {
    const long long value = first[i].get<long long>();
    // A value outside 1..9999 ends the date where it is, so [[2020, 0, 3]] gives "2020". The bound
    // also keeps each printed piece, at most "-9999", within the 8-byte buffer.
    if (value <= 0 || value > 9999) break;
    char piece[8];
    std::snprintf(piece, sizeof piece, i == 0 ? "%04lld" : "-%02lld", value);
    out += piece;
  }
  return out;
}

// Empty when the key is absent or its value is not a string.
std::string text_of(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::vector<Notice> notices_from_works(const Json& items, std::string_view doi) {
  std::vector<Notice> out;
  const std::string target = same_doi_form(doi);
  // With no usable DOI, or with items that are not an array, the list is empty.
  if (!items.is_array() || target.empty()) return out;
  for (const Json& work : items) {
    if (!work.is_object()) continue;
    // The notice's own DOI is only lower-cased, not normalised. A work without one is skipped.
    const std::string notice_doi = text::lower(text_of(work, "DOI"));
    auto updates = work.find("update-to");
    if (notice_doi.empty() || updates == work.end() || !updates->is_array()) continue;
    for (const Json& update : *updates) {
      if (!update.is_object() || same_doi_form(text_of(update, "DOI")) != target) continue;
      const std::string kind = notice_kind(text_of(update, "type"));
      // An update with no type says nothing of its kind and is skipped.
      if (kind.empty()) continue;
      Notice notice{kind, notice_doi, notice_date(update)};
      // A linear scan drops a notice equal to one already kept.
      if (std::find(out.begin(), out.end(), notice) == out.end()) out.push_back(std::move(notice));
    }
  }
  // Dates are zero-padded and year-first, so string order is date order. A shorter date sorts
  // before a longer one with the same start ("2020" < "2020-05"), and an empty date sorts first.
  std::sort(out.begin(), out.end(), [](const Notice& a, const Notice& b) {
    return a.date != b.date ? a.date < b.date : a.doi != b.doi ? a.doi < b.doi : a.kind < b.kind;
  });
  return out;
}

std::optional<std::vector<Notice>> fetch_notices(const std::string& doi) {
  const std::string normalized = normalize_doi(doi);
  // No DOI means nothing to ask, which is an empty list rather than a failed request.
  if (normalized.empty()) return std::vector<Notice>();
  std::string query = "filter=" + percent_encode("updates:" + normalized, true) + "&rows=100";
  if (std::string mailto = mailto_query(settings::crossref_mailto()); !mailto.empty()) query += "&" + mailto;
  std::optional<Json> message = crossref_message("/works", query);
  // A reply without items counts as no answer. Items that are not an array give an empty list
  // instead.
  if (!message || !message->is_object() || !message->contains("items")) return std::nullopt;
  return notices_from_works((*message)["items"], normalized);
}

}  // namespace carrel
