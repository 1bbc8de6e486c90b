// The reference record: one stored paper as every reading operation returns it, the names of its
// card fields, and the filters that select references. Plain data.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace carrel {

// One reference as every reading operation returns it (the API record ReferenceSummary).
struct ReferenceRecord {
  std::string id;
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
  std::string study_type_category;  // always a category key; empty stored values read as "other"
  std::vector<std::string> key_findings;
  std::string pdf_path;
  std::string fulltext_path;
  std::string created_at;
  long long chunks_count = 0;
  std::vector<std::string> edited_fields;  // card fields the user corrected, in name order
  std::string file_sha256;                 // of the stored PDF; empty until computed
};

// The card fields, by their wire and column names.
inline constexpr std::array<std::string_view, 13> kCardFields = {
    "title",       "authors", "year",     "journal",  "doi",        "volume",
    "issue",       "pages",   "abstract", "keywords", "study_type", "study_type_category",
    "key_findings"};

// Filters of a list or a search; absent or empty texts impose nothing.
struct ReferenceFilters {
  std::optional<std::string> q;
  std::optional<std::string> author;
  std::optional<long long> year;
  std::optional<long long> year_min;
  std::optional<long long> year_max;
  std::optional<std::string> tag;
  std::optional<std::string> study_type;
};

}  // namespace carrel
