// DOI discovery and Crossref lookups.
#include "doi.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "crossref_client.hpp"
#include "html_entities.hpp"
#include "json_values.hpp"
#include "settings.hpp"
#include "title_matching.hpp"

namespace carrel {

// The \b keeps "10." from matching inside a longer number; the suffix runs to the first blank,
// quote or angle bracket, so trailing punctuation or brackets can be caught and are trimmed later
// by normalize_doi.
const text::Regex kDoiRe(R"(\b10\.\d{4,9}/[^\s\"<>]+)", text::Regex::kCaseInsensitive);
// front_matter cuts at the first such line; the word inside a sentence does not match, because the
// whole line must be the heading.
const text::Regex kReferenceHeadingRe(R"(^\s*(?:references|bibliography|reference list|literature cited)\s*$)",
                                      text::Regex::kCaseInsensitive | text::Regex::kMultiline);

namespace {

using Json = nlohmann::ordered_json;

const text::Regex& doi_prefix_re() {
  static const text::Regex kRe(R"(^\s*(?:doi\s*:|https?://(?:dx\.)?doi\.org/))", text::Regex::kCaseInsensitive);
  return kRe;
}

// Search hits carry only these fields; search_crossref reads DOI and title, and crossref_work_year
// reads the three dates.
constexpr const char* kSearchFields = "DOI,title,issued,published-print,published-online,container-title,score";

// ---- Values of works -----------------------------------------------------------------

const Json& field(const Json& object, const char* key) {
  // A non-object or a missing key gives one shared static null, so lookups can be chained and
  // type-tested without checks.
  static const Json kNullValue;
  if (!object.is_object()) return kNullValue;
  auto it = object.find(key);
  return it == object.end() ? kNullValue : *it;
}

// The text of a work's value: strings as they are, null as empty text, anything else in its JSON
// form.
std::string work_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return {};
  // The replace handler writes invalid UTF-8 as replacement characters instead of throwing; a
  // numeric volume 12 gives "12".
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The first element's text for a list (empty list: empty text), else the value's text.
std::string first_text(const Json& value) {
  // Crossref gives titles and container titles as arrays; only the first entry counts.
  if (!value.is_array()) return work_text(value);
  return value.empty() ? std::string() : work_text(value.front());
}

// Year of one Crossref date object: the first element of its first date part.
std::optional<long long> date_year(const Json& date) {
  const Json& parts = field(date, "date-parts");
  // {"date-parts": [[2019, 5, 3]]} gives 2019; a missing or empty list gives nothing.
  if (!parts.is_array() || parts.empty() || !parts.front().is_array() || parts.front().empty()) return std::nullopt;
  return json_whole_number(parts.front().front());
}

// A Crossref text: entities decoded, tags and white space runs squashed, trailing periods gone.
std::string clean_crossref_text(const Json& value) {
  // Entities are decoded before tags are replaced, so an encoded "&lt;i&gt;" is removed as a tag
  // too; "Nature." becomes "Nature".
  std::string s = text::squash_whitespace(replace_markup_tags(decode_html_references(first_text(value))));
  while (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

// The card's title, journal, year (when not 0) and first three authors, trimmed, blank ones left out.
std::string bibliographic_query(const InformationCard& card) {
  std::vector<std::string> parts = {card.title, card.journal};
  // A year of 0 counts as unknown and stays out of the query.
  if (card.year && *card.year != 0) parts.push_back(std::to_string(*card.year));
  for (std::size_t i = 0; i < card.authors.size() && i < 3; ++i) parts.push_back(card.authors[i]);
  std::string query;
  for (const std::string& part : parts) {
    std::string p = text::trim(part);
    if (p.empty()) continue;
    if (!query.empty()) query += ' ';
    query += p;
  }
  return query;
}

}  // namespace

// ---- DOI discovery -----------------------------------------------------------------------------

std::string normalize_doi(std::string_view value) {
  // The length test comes before any decoding, which keeps the work bounded; empty input gives
  // empty text.
  if (value.empty() || value.size() > kMaxDoiLength) return {};
  std::string s = text::trim(decode_html_references(value));
  if (auto prefix = doi_prefix_re().find(s)) s = text::trim(text::slice(s, prefix->end));

  // Closing brackets at the end are left to the balance rule below, so that a DOI ending in a
  // bracketed part keeps it.
  std::u32string u = text::to_u32(s);
  // Blanks and opening or angle brackets go from both ends, closing brackets only from the front:
  // "<10.1000/x>" gives "10.1000/x", while "(10.1000/x(1))" keeps its end "))" for the balance
  // rule.
  auto edge = [](char32_t c) { return std::u32string_view(U"<>[]{}() \t\r\n").find(c) != std::u32string_view::npos; };
  auto closing = [](char32_t c) { return c == ')' || c == ']' || c == '}'; };
  std::size_t b = 0, e = u.size();
  while (b < e && edge(u[b])) ++b;
  while (e > b && edge(u[e - 1]) && !closing(u[e - 1])) --e;
  s = text::to_utf8(std::u32string_view(u).substr(b, e - b));

  // When other text surrounds the DOI, only the first match is kept, so "10.1000/x see" gives
  // "10.1000/x".
  if (auto match = kDoiRe.find(s)) s = *match->groups[0];

  // White space and zero-width spaces inside the value are dropped, which joins a DOI broken
  // across a line back together.
  std::u32string doi;
  for (char32_t c : text::to_u32(s))
    if (c != 0x200B && !text::is_space(c)) doi += c;

  while (!doi.empty() && std::u32string_view(U".,;:").find(doi.back()) != std::u32string_view::npos) doi.pop_back();
  // A closing bracket at the end goes while its kind has more closing than opening ones; the
  // counts are kept as brackets go, so the rule is one pass over the DOI.
  auto kind = [](char32_t c) { return c == '(' || c == ')' ? 0 : c == '[' || c == ']' ? 1 : 2; };
  std::array<long, 3> excess{};  // closing minus opening brackets, by kind
  for (char32_t c : doi) {
    if (closing(c)) ++excess[kind(c)];
    if (c == '(' || c == '[' || c == '{') --excess[kind(c)];
  }
  // For "10.1000/x(1))" the parenthesis excess is 1, so one ")" goes and "10.1000/x(1)" remains.
  while (!doi.empty() && closing(doi.back()) && excess[kind(doi.back())] > 0) {
    --excess[kind(doi.back())];
    doi.pop_back();
  }

  std::string candidate = text::to_utf8(doi);
  auto whole = kDoiRe.find(candidate);
  // The cleaned text must be exactly one DOI match from start to end, else empty; lower-casing
  // makes "10.1000/ABC" and "10.1000/abc" the same DOI.
  if (!whole || whole->start != 0 || whole->end != doi.size()) return {};
  return text::lower(candidate);
}

std::string front_matter(std::string_view text) {
  std::size_t cut = kLocalTextLimit;
  // The cut is the earlier of the limit and the first heading, so DOIs listed among the cited
  // works are not scanned.
  if (auto heading = kReferenceHeadingRe.find(text)) cut = std::min(cut, heading->start);
  return text::slice(text, 0, cut);
}

std::string extract_doi_from_text(std::string_view text, bool include_references) {
  if (text.empty()) return {};
  std::string scanned = include_references ? std::string(text) : front_matter(text);
  // Each raw match is normalized again; the first that survives is returned.
  for (const auto& match : kDoiRe.find_all(scanned)) {
    std::string doi = normalize_doi(*match.groups[0]);
    if (!doi.empty()) return doi;
  }
  return {};
}

std::string extract_doi_from_pdf_metadata(const PdfMetadata& metadata) {
  // Entries whose name contains "doi" in any case are tried first, then every non-empty entry in
  // order.
  std::vector<const std::string*> candidates;
  for (const auto& [name, value] : metadata)
    if (!value.empty() && text::lower(name).find("doi") != std::string::npos) candidates.push_back(&value);
  for (const auto& entry : metadata)
    if (!entry.second.empty()) candidates.push_back(&entry.second);
  for (const std::string* value : candidates) {
    std::string doi = extract_doi_from_text(*value, true);
    if (!doi.empty()) return doi;
  }
  return {};
}

// ---- Crossref ----------------------------------------------------------------------------------

long long crossref_work_year(const CrossrefWork& work) {
  // The first non-zero year wins in the order issued, print, online.
  for (const char* key : {"issued", "published-print", "published-online"})
    if (auto year = date_year(field(work, key)); year && *year != 0) return *year;
  return 0;
}

namespace {

// The DOI of the first item of a bibliographic search for `query` that `accept` takes (given its
// title and year, 0 when unknown), or empty text. Never throws.
std::string search_crossref(const std::string& query,
                            const std::function<bool(const std::string&, long long)>& accept) noexcept {
  try {
    // A disabled lookup returns before any request is made.
    if (!settings::crossref_lookup_enabled()) return {};
    // The select list is encoded as a form value too, its commas as %2C.
    std::string params = "query.bibliographic=" + percent_encode(query, true) +
                         "&rows=" + std::to_string(kCrossrefSearchRows) +
                         "&select=" + percent_encode(kSearchFields, true);
    std::string mailto = mailto_query(settings::crossref_mailto());
    if (!mailto.empty()) params += "&" + mailto;
    auto message = crossref_message("/works", params);
    if (!message) return {};
    const Json& items = field(*message, "items");
    if (!items.is_array()) return {};
    for (const Json& item : items) {
      if (!item.is_object()) continue;
      // Hits are tried in Crossref's order, at most kCrossrefSearchRows of them; a hit without a
      // valid DOI is skipped.
      std::string doi = normalize_doi(work_text(field(item, "DOI")));
      if (!doi.empty() && accept(first_text(field(item, "title")), crossref_work_year(item))) return doi;
    }
    return {};
  } catch (...) {
    return {};
  }
}

bool year_within_one(long long found, std::optional<long long> expected) {
  // Lenient rule: an unknown year on either side accepts; otherwise 2019 against 2020 passes and
  // 2018 against 2020 fails.
  return found == 0 || !expected || *expected == 0 || std::llabs(found - *expected) <= 1;
}

}  // namespace

std::string lookup_crossref_doi(const InformationCard& card) {
  std::string title = text::trim(card.title);
  // Titles shorter than 12 by text::length are not searched.
  if (text::length(title) < 12) return {};
  // The query carries the whole card, but a hit is judged only by its title's similarity to the
  // trimmed card title and by the lenient year rule.
  return search_crossref(bibliographic_query(card), [&](const std::string& found, long long year) {
    return title_similarity(title, found) >= kCrossrefAcceptTitleSimilarity && year_within_one(year, card.year);
  });
}

std::string search_crossref_title(std::string_view title, std::string_view first_author,
                                  std::optional<long long> year) {
  std::string query = text::trim(title);
  if (text::length(query) < 12) return {};
  // The first author only sharpens the query; acceptance below looks at the words of the title and
  // the year, and unlike lookup_crossref_doi a known year turns away hits that have none.
  if (!text::is_blank(first_author)) query += " " + text::trim(first_author);
  return search_crossref(query, [&](const std::string& found, long long found_year) {
    // A year read from the article must be met: a hit without one is not taken.
    if (year && (found_year == 0 || std::llabs(found_year - *year) > 1)) return false;
    return title_word_overlap(title, found) >= kCrossrefAcceptWordOverlap;
  });
}

CrossrefWork lookup_crossref_work(std::string_view doi) {
  try {
    // Every failure path gives an empty object, so callers test work.empty() instead of catching.
    if (!settings::crossref_lookup_enabled()) return CrossrefWork::object();
    std::string normalized = normalize_doi(doi);
    if (normalized.empty()) return CrossrefWork::object();
    // The DOI goes into the path encoded with its slashes kept.
    auto message =
        crossref_message("/works/" + percent_encode(normalized, false), mailto_query(settings::crossref_mailto()));
    if (!message || !message->is_object()) return CrossrefWork::object();
    return *message;
  } catch (...) {
    return CrossrefWork::object();
  }
}

InformationCard merge_crossref_work_metadata(const InformationCard& card, const CrossrefWork& work) {
  InformationCard merged = card;
  std::string work_doi = work_text(field(work, "DOI"));
  // The work's DOI is preferred over the card's; when neither normalizes, the card's DOI stays as
  // it was.
  std::string doi = normalize_doi(work_doi.empty() ? card.doi : work_doi);
  if (!doi.empty()) merged.doi = doi;
  // The title is filled only when the card has none; overlay_crossref_record then overwrites it
  // whenever Crossref has one.
  if (text::is_blank(card.title)) {
    std::string title = clean_crossref_text(field(work, "title"));
    if (!title.empty()) merged.title = title;
  }
  auto overlay = [](std::string& target, const Json& value) {
    std::string cleaned = clean_crossref_text(value);
    if (!cleaned.empty()) target = cleaned;
  };
  overlay(merged.journal, field(work, "container-title"));
  // A year of 0 leaves the card's year as it was.
  if (long long year = crossref_work_year(work)) merged.year = year;
  overlay(merged.volume, field(work, "volume"));
  overlay(merged.issue, field(work, "issue"));
  // Works without a page range may give an article number, which then takes the pages field.
  std::string pages = clean_crossref_text(field(work, "page"));
  if (pages.empty()) pages = clean_crossref_text(field(work, "article-number"));
  if (!pages.empty()) merged.pages = pages;
  return merged;
}

InformationCard overlay_crossref_record(const InformationCard& card, const CrossrefWork& work) {
  InformationCard merged = merge_crossref_work_metadata(card, work);
  std::string title = clean_crossref_text(field(work, "title"));
  if (!title.empty()) merged.title = title;
  std::vector<std::string> authors;
  const Json& people = field(work, "author");
  if (people.is_array()) {
    for (const Json& person : people) {
      std::string name =
          text::trim(clean_crossref_text(field(person, "given")) + " " + clean_crossref_text(field(person, "family")));
      if (name.empty()) name = clean_crossref_text(field(person, "name"));
      if (!name.empty()) authors.push_back(name);
    }
  }
  // The card's authors are replaced only when at least one name was read.
  if (!authors.empty()) merged.authors = authors;
  static const text::Regex kAbstractHeading(R"(^\s*abstract\b[\s:.]*)", text::Regex::kCaseInsensitive);
  // After the markup is gone, a leading "Abstract" with the spaces, colons or periods after it is
  // removed.
  std::string abstract = kAbstractHeading.replace_all(clean_crossref_text(field(work, "abstract")), "");
  if (!abstract.empty()) merged.abstract = abstract;
  return merged;
}

}  // namespace carrel
