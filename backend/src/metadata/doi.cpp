// DOI discovery, Crossref lookups, and the title similarity that accepts search hits.
#include "doi.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "crossref_client.hpp"
#include "html_entities.hpp"
#include "json_values.hpp"
#include "settings.hpp"

namespace carrel {

const text::Regex DOI_RE(R"(\b10\.\d{4,9}/[^\s\"<>]+)", text::Regex::kCaseInsensitive);
const text::Regex REFERENCE_HEADING_RE(R"(^\s*(?:references|bibliography|reference list|literature cited)\s*$)",
                                       text::Regex::kCaseInsensitive | text::Regex::kMultiline);

namespace {

using Json = nlohmann::ordered_json;

const text::Regex& doi_prefix_re() {
  static const text::Regex re(R"(^\s*(?:doi\s*:|https?://(?:dx\.)?doi\.org/))", text::Regex::kCaseInsensitive);
  return re;
}

const text::Regex& tag_re() {
  static const text::Regex re("<[^>]+>");
  return re;
}

constexpr const char* kSearchFields = "DOI,title,issued,published-print,published-online,container-title,score";

// ---- Values of works -----------------------------------------------------------------

const Json& field(const Json& object, const char* key) {
  static const Json null_value;
  if (!object.is_object()) return null_value;
  auto it = object.find(key);
  return it == object.end() ? null_value : *it;
}

// The text of a work's value: strings as they are, null as empty text, anything else in its JSON
// form.
std::string work_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return {};
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The first element's text for a list (empty list: empty text), else the value's text.
std::string first_text(const Json& value) {
  if (!value.is_array()) return work_text(value);
  return value.empty() ? std::string() : work_text(value.front());
}

// Year of one Crossref date object: the first element of its first date part.
std::optional<long long> date_year(const Json& date) {
  const Json& parts = field(date, "date-parts");
  if (!parts.is_array() || parts.empty() || !parts.front().is_array() || parts.front().empty()) return std::nullopt;
  return json_whole_number(parts.front().front());
}

// A Crossref text: entities decoded, tags and white space runs squashed, trailing periods gone.
std::string clean_crossref_text(const Json& value) {
  std::string s = text::squash_whitespace(tag_re().replace_all(decode_html_references(first_text(value)), " "));
  while (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

// ---- Title similarity --------------------------------------------------------------------------

std::string normalize_title(std::string_view title) {
  std::string ascii;
  for (char c : text::nfkd(decode_html_references(title)))
    if (static_cast<unsigned char>(c) < 0x80) ascii += c;
  ascii = tag_re().replace_all(ascii, " ");
  std::string out;
  for (char c : ascii) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum)
      out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    else if (!out.empty() && out.back() != ' ')
      out += ' ';
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Ratcliff/Obershelp matching of two byte strings with difflib's choices: the earliest longest
// block wins, and in a `b` of 200 or more bytes, bytes occurring more than len/100 + 1 times do
// not start a block (they may still extend one).
class GestaltMatcher {
 public:
  GestaltMatcher(std::string_view a, std::string_view b) : a_(a), b_(b), prev_(b.size() + 1, 0), cur_(b.size() + 1, 0) {
    for (std::size_t j = 0; j < b.size(); ++j) b2j_[byte(b[j])].push_back(j);
    if (b.size() >= 200) {
      std::size_t popular = b.size() / 100 + 1;
      for (auto& positions : b2j_)
        if (positions.size() > popular) positions.clear();
    }
  }

  // Total length of the matching blocks.
  std::size_t matched() {
    struct Range {
      std::size_t alo, ahi, blo, bhi;
    };
    std::vector<Range> queue{{0, a_.size(), 0, b_.size()}};
    std::size_t total = 0;
    while (!queue.empty()) {
      Range r = queue.back();
      queue.pop_back();
      auto [i, j, k] = longest_match(r.alo, r.ahi, r.blo, r.bhi);
      if (k == 0) continue;
      total += k;
      if (r.alo < i && r.blo < j) queue.push_back({r.alo, i, r.blo, j});
      if (i + k < r.ahi && j + k < r.bhi) queue.push_back({i + k, r.ahi, j + k, r.bhi});
    }
    return total;
  }

 private:
  struct Block {
    std::size_t i, j, k;
  };
  static unsigned char byte(char c) { return static_cast<unsigned char>(c); }

  Block longest_match(std::size_t alo, std::size_t ahi, std::size_t blo, std::size_t bhi) {
    Block best{alo, blo, 0};
    // prev_[j + 1]: length of the common run ending at a[i - 1] and b[j].
    std::vector<std::size_t> prev_touched, cur_touched;
    for (std::size_t i = alo; i < ahi; ++i) {
      cur_touched.clear();
      for (std::size_t j : b2j_[byte(a_[i])]) {
        if (j < blo) continue;
        if (j >= bhi) break;
        std::size_t k = prev_[j] + 1;
        cur_[j + 1] = k;
        cur_touched.push_back(j + 1);
        if (k > best.k) best = {i - k + 1, j - k + 1, k};
      }
      for (std::size_t t : prev_touched) prev_[t] = 0;
      std::swap(prev_, cur_);
      std::swap(prev_touched, cur_touched);
    }
    for (std::size_t t : prev_touched) prev_[t] = 0;
    while (best.i > alo && best.j > blo && a_[best.i - 1] == b_[best.j - 1]) {
      --best.i;
      --best.j;
      ++best.k;
    }
    while (best.i + best.k < ahi && best.j + best.k < bhi && a_[best.i + best.k] == b_[best.j + best.k]) ++best.k;
    return best;
  }

  std::string_view a_, b_;
  std::array<std::vector<std::size_t>, 256> b2j_;
  std::vector<std::size_t> prev_, cur_;
};

// The card's title, journal, year (when not 0) and first three authors, trimmed, blank ones left out.
std::string bibliographic_query(const InformationCard& card) {
  std::vector<std::string> parts = {card.title, card.journal};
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
  if (value.empty() || value.size() > kMaxDoiLength) return {};
  std::string s = text::trim(decode_html_references(value));
  if (auto prefix = doi_prefix_re().find(s)) s = text::trim(text::slice(s, prefix->end));

  // Closing brackets at the end are left to the balance rule below, so that a DOI ending in a
  // bracketed part keeps it.
  std::u32string u = text::to_u32(s);
  auto edge = [](char32_t c) { return std::u32string_view(U"<>[]{}() \t\r\n").find(c) != std::u32string_view::npos; };
  auto closing = [](char32_t c) { return c == ')' || c == ']' || c == '}'; };
  std::size_t b = 0, e = u.size();
  while (b < e && edge(u[b])) ++b;
  while (e > b && edge(u[e - 1]) && !closing(u[e - 1])) --e;
  s = text::to_utf8(std::u32string_view(u).substr(b, e - b));

  if (auto match = DOI_RE.find(s)) s = *match->groups[0];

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
  while (!doi.empty() && closing(doi.back()) && excess[kind(doi.back())] > 0) {
    --excess[kind(doi.back())];
    doi.pop_back();
  }

  std::string candidate = text::to_utf8(doi);
  auto whole = DOI_RE.find(candidate);
  if (!whole || whole->start != 0 || whole->end != doi.size()) return {};
  return text::lower(candidate);
}

std::string front_matter(std::string_view text) {
  std::size_t cut = LOCAL_TEXT_LIMIT;
  if (auto heading = REFERENCE_HEADING_RE.find(text)) cut = std::min(cut, heading->start);
  return text::slice(text, 0, cut);
}

std::string extract_doi_from_text(std::string_view text, bool include_references) {
  if (text.empty()) return {};
  std::string scanned = include_references ? std::string(text) : front_matter(text);
  for (const auto& match : DOI_RE.find_all(scanned)) {
    std::string doi = normalize_doi(*match.groups[0]);
    if (!doi.empty()) return doi;
  }
  return {};
}

std::string extract_doi_from_pdf_metadata(const PdfMetadata& metadata) {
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

std::string resolve_best_doi(const InformationCard& card, std::string_view full_text, const PdfMetadata& metadata) {
  std::string local = extract_doi_from_pdf_metadata(metadata);
  if (local.empty()) local = extract_doi_from_text(full_text);
  if (!local.empty()) return local;
  std::string own = normalize_doi(card.doi);
  if (!own.empty()) return own;
  return lookup_crossref_doi(card);
}

// ---- Crossref ----------------------------------------------------------------------------------

double gestalt_ratio(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return 1.0;
  GestaltMatcher matcher(a, b);
  return 2.0 * static_cast<double>(matcher.matched()) / static_cast<double>(a.size() + b.size());
}

double title_similarity(std::string_view card_title, std::string_view candidate) {
  std::string a = normalize_title(card_title);
  std::string b = normalize_title(candidate);
  if (a.empty() || b.empty()) return 0.0;
  if (a == b) return 1.0;
  return gestalt_ratio(a, b);
}

double title_word_overlap(std::string_view a, std::string_view b) {
  auto words = [](std::string_view title) {
    std::set<std::string> out;
    std::string normalized = normalize_title(title);
    std::size_t start = 0;
    while (start < normalized.size()) {
      std::size_t end = std::min(normalized.find(' ', start), normalized.size());
      out.insert(normalized.substr(start, end - start));
      start = end + 1;
    }
    return out;
  };
  std::set<std::string> left = words(a), right = words(b);
  if (left.empty() || right.empty()) return 0.0;
  std::size_t common = 0;
  for (const std::string& word : left) common += right.count(word);
  return static_cast<double>(common) / static_cast<double>(std::max(left.size(), right.size()));
}

long long crossref_work_year(const CrossrefWork& work) {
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
    if (!settings::crossref_lookup_enabled()) return {};
    std::string params = "query.bibliographic=" + percent_encode(query, true) +
                         "&rows=" + std::to_string(CROSSREF_SEARCH_ROWS) +
                         "&select=" + percent_encode(kSearchFields, true);
    std::string mailto = mailto_query(settings::crossref_mailto());
    if (!mailto.empty()) params += "&" + mailto;
    auto message = crossref_message("/works", params);
    if (!message) return {};
    const Json& items = field(*message, "items");
    if (!items.is_array()) return {};
    for (const Json& item : items) {
      if (!item.is_object()) continue;
      std::string doi = normalize_doi(work_text(field(item, "DOI")));
      if (!doi.empty() && accept(first_text(field(item, "title")), crossref_work_year(item))) return doi;
    }
    return {};
  } catch (...) {
    return {};
  }
}

bool year_within_one(long long found, std::optional<long long> expected) {
  return found == 0 || !expected || *expected == 0 || std::llabs(found - *expected) <= 1;
}

}  // namespace

std::string lookup_crossref_doi(const InformationCard& card) {
  std::string title = text::trim(card.title);
  if (text::length(title) < 12) return {};
  return search_crossref(bibliographic_query(card), [&](const std::string& found, long long year) {
    return title_similarity(title, found) >= CROSSREF_ACCEPT_TITLE_SIMILARITY && year_within_one(year, card.year);
  });
}

std::string search_crossref_title(std::string_view title, std::string_view first_author,
                                  std::optional<long long> year) {
  std::string query = text::trim(title);
  if (text::length(query) < 12) return {};
  if (!text::is_blank(first_author)) query += " " + text::trim(first_author);
  return search_crossref(query, [&](const std::string& found, long long found_year) {
    // A year read from the article must be met: a hit without one is not taken.
    if (year && (found_year == 0 || std::llabs(found_year - *year) > 1)) return false;
    return title_word_overlap(title, found) >= CROSSREF_ACCEPT_WORD_OVERLAP;
  });
}

CrossrefWork lookup_crossref_work(std::string_view doi) {
  try {
    if (!settings::crossref_lookup_enabled()) return CrossrefWork::object();
    std::string normalized = normalize_doi(doi);
    if (normalized.empty()) return CrossrefWork::object();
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
  std::string doi = normalize_doi(work_doi.empty() ? card.doi : work_doi);
  if (!doi.empty()) merged.doi = doi;
  if (text::is_blank(card.title)) {
    std::string title = clean_crossref_text(field(work, "title"));
    if (!title.empty()) merged.title = title;
  }
  auto overlay = [](std::string& target, const Json& value) {
    std::string cleaned = clean_crossref_text(value);
    if (!cleaned.empty()) target = cleaned;
  };
  overlay(merged.journal, field(work, "container-title"));
  if (long long year = crossref_work_year(work)) merged.year = year;
  overlay(merged.volume, field(work, "volume"));
  overlay(merged.issue, field(work, "issue"));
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
  if (!authors.empty()) merged.authors = authors;
  static const text::Regex abstract_heading(R"(^\s*abstract\b[\s:.]*)", text::Regex::kCaseInsensitive);
  std::string abstract = abstract_heading.replace_all(clean_crossref_text(field(work, "abstract")), "");
  if (!abstract.empty()) merged.abstract = abstract;
  return merged;
}

InformationCard enrich_reference_card(const InformationCard& card, std::string_view full_text,
                                      const PdfMetadata& metadata) {
  InformationCard enriched = card;
  std::string doi = resolve_best_doi(card, full_text, metadata);
  if (doi.empty()) return enriched;
  enriched.doi = doi;
  CrossrefWork work = lookup_crossref_work(doi);
  if (!work.empty()) enriched = merge_crossref_work_metadata(enriched, work);
  return enriched;
}

}  // namespace carrel
