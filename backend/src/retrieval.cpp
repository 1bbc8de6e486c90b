// Chunk retrieval: filters first, then (only if a row is left) the query's embedding and an
// exhaustive cosine ranking.
#include "retrieval.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "settings.hpp"
#include "study_types.hpp"
#include "text.hpp"

namespace carrel {
namespace {

// Filters read from the request's JSON object. When an exact year is given, read_filters leaves
// year_min and year_max empty.
struct ChunkFilters {
  std::string author;   // lower-cased; empty: no filter
  std::string tag;      // lower-cased; empty: no filter
  std::string study_type;  // normalised key; empty: no filter
  std::optional<long long> year, year_min, year_max;
};

// A filter's text: strings and numbers as text, trimmed; anything else is absent.
std::string filter_text(const nlohmann::json& filters, const char* key) {
  // Only a string or a number gives text. Null, booleans, arrays and objects read as absent, the
  // same as a missing key.
  auto it = filters.find(key);
  if (it == filters.end() || !(it->is_string() || it->is_number())) return {};
  return text::trim(value_text(*it));
}

// A whole number: integers unchanged, decimals cut toward zero, text of a whole decimal number;
// anything else counts as absent.
std::optional<long long> filter_whole_number(const nlohmann::json& filters, const char* key) {
  auto it = filters.find(key);
  if (it == filters.end()) return std::nullopt;
  if (it->is_number_integer()) {
    // An unsigned value above the long long maximum counts as absent rather than wrapping to a
    // negative year.
    if (it->is_number_unsigned() && it->get<unsigned long long>() > std::numeric_limits<long long>::max()) {
      return std::nullopt;
    }
    return it->get<long long>();
  }
  if (it->is_number_float()) {
    double d = std::trunc(it->get<double>());
    // 9.2e18 is just under the long long maximum, so the cast cannot overflow. NaN and infinities
    // fail this comparison and count as absent.
    if (!(std::fabs(d) < 9.2e18)) return std::nullopt;
    return static_cast<long long>(d);
  }
  if (it->is_string()) return settings::parse_integer(it->get<std::string>());
  return std::nullopt;
}

ChunkFilters read_filters(const nlohmann::json& filters) {
  ChunkFilters f;
  // A filters value that is not an object (null, an array) gives no filter, so every row passes.
  if (!filters.is_object()) return f;
  f.author = text::lower(filter_text(filters, "author"));
  f.tag = text::lower(filter_text(filters, "tag"));
  // "keyword" is read only when "tag" is absent or blank.
  if (f.tag.empty()) f.tag = text::lower(filter_text(filters, "keyword"));
  std::string study_type = filter_text(filters, "study_type");
  // The same normalisation is applied to each row's category in passes, so the two compare as
  // keys.
  if (!study_type.empty()) f.study_type = normalize_study_type_category(study_type);
  f.year = filter_whole_number(filters, "year");
  // An exact year takes precedence: the range keys are ignored when "year" is present.
  if (!f.year) {
    f.year_min = filter_whole_number(filters, "year_min");
    f.year_max = filter_whole_number(filters, "year_max");
  }
  return f;
}

// The needle is already lower-cased. Each value is lowered and searched for a substring, so "smi"
// matches "Smith, J.".
bool any_contains(const std::vector<std::string>& values, const std::string& needle) {
  return std::any_of(values.begin(), values.end(),
                     [&](const std::string& v) { return text::lower(v).find(needle) != std::string::npos; });
}

bool passes(const ChunkRow& row, const ChunkFilters& f) {
  // A row without a year fails every year filter, including the open-ended bounds below.
  if (f.year && row.year != f.year) return false;
  if (f.year_min && (!row.year || *row.year < *f.year_min)) return false;
  if (f.year_max && (!row.year || *row.year > *f.year_max)) return false;
  if (!f.study_type.empty() && normalize_study_type_category(row.study_type_category) != f.study_type) return false;
  if (!f.author.empty() && !any_contains(decode_list_field(row.authors_json), f.author)) return false;
  // A tag matches a substring of the chunk's lower-cased text or of any keyword, so "rat" also
  // matches "rate".
  if (!f.tag.empty() && text::lower(row.text).find(f.tag) == std::string::npos &&
      !any_contains(decode_list_field(row.keywords_json), f.tag)) {
    return false;
  }
  return true;
}

}  // namespace

std::vector<ChunkRow> filter_chunks(std::vector<ChunkRow> rows, const nlohmann::json& filters) {
  const ChunkFilters f = read_filters(filters);
  // erase_if keeps the surviving rows in their original order, which rank_chunks later uses to
  // break ties.
  std::erase_if(rows, [&](const ChunkRow& row) { return !passes(row, f); });
  return rows;
}

std::vector<RetrievedContext> rank_chunks(const Vector& query, const std::vector<ChunkRow>& rows, int top_k) {
  std::vector<Vector> vectors;
  vectors.reserve(rows.size());
  for (const auto& row : rows) vectors.push_back(embedding_from_blob(row.embedding));
  std::vector<float> scores = cosine_scores(query, vectors);
  // The decoded vectors are released once scored, since only the scores are needed from here on.
  vectors = {};

  // Highest first, ties in reading order; a NaN (a damaged vector) ranks last.
  auto key = [&](std::size_t i) { return std::isnan(scores[i]) ? -std::numeric_limits<float>::infinity() : scores[i]; };
  std::vector<std::size_t> order(rows.size());
  std::iota(order.begin(), order.end(), 0);
  // For example, 10 rows with top_k 3 keep 3; a top_k of zero or less keeps none.
  const std::size_t keep = std::min<std::size_t>(order.size(), static_cast<std::size_t>(std::max(top_k, 0)));
  // Only the first keep positions are sorted. Mapping NaN to negative infinity keeps the
  // comparison a strict weak order, and equal keys fall back to the lower row index.
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(keep), order.end(),
                    [&](std::size_t a, std::size_t b) { return key(a) > key(b) || (key(a) == key(b) && a < b); });

  std::vector<RetrievedContext> results;
  results.reserve(keep);
  for (std::size_t i = 0; i < keep; ++i) {
    const ChunkRow& row = rows[order[i]];
    RetrievedContext c;
    // Ranks are numbered from 1.
    c.context_index = static_cast<long long>(i) + 1;
    c.chunk_id = row.id;
    c.reference_id = row.reference_id;
    c.chunk_index = row.chunk_index;
    // The raw score is reported, so a NaN still appears as NaN although it ranked last.
    c.score = scores[order[i]];
    c.text = row.text;
    c.snippet = make_snippet(row.text);
    c.title = row.title;
    c.authors = decode_list_field(row.authors_json);
    c.year = row.year;
    c.journal = row.journal;
    results.push_back(std::move(c));
  }
  return results;
}

std::vector<RetrievedContext> retrieve_chunks(const std::string& query, int top_k, const nlohmann::json& filters) {
  std::vector<ChunkRow> rows = filter_chunks(iter_chunks(), filters);
  // Returning before embed_query means no embedding is computed when the filters leave no row.
  if (rows.empty()) return {};
  return rank_chunks(embed_query(query), rows, top_k);
}

// Runs of whitespace become one space, and leading and trailing whitespace is dropped.
std::string make_snippet(const std::string& chunk) {
  std::string collapsed;
  bool in_space = false;
  for (char32_t c : text::to_u32(chunk)) {
    if (text::is_space(c)) {
      in_space = true;
      continue;
    }
    if (in_space && !collapsed.empty()) collapsed += ' ';
    in_space = false;
    collapsed += text::to_utf8(c);
  }
  // Text up to 520 long is kept whole. Longer text keeps its first 519, trimmed, plus "...".
  if (text::length(collapsed) <= 520) return collapsed;
  return text::trim(text::slice(collapsed, 0, 519)) + "...";
}

}  // namespace carrel
