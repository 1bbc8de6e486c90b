// The reference record: one stored paper as every reading operation returns it, and the filters
// that select references. Plain data.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "card.hpp"

namespace carrel {

// A notice that updates a published work: a retraction, a correction, an expression of concern, a
// withdrawal... as the registry names it.
struct Notice {
  std::string kind;  // the update type, lower case with underscores ("retraction", "expression_of_concern")
  std::string doi;   // the notice's own DOI
  std::string date;  // ISO "YYYY-MM-DD", or as much of it as is known ("YYYY-MM", "YYYY"); may be empty
  bool operator==(const Notice&) const = default;
};

// One reference as every reading operation returns it (the API record ReferenceSummary): its
// card (whose study_type_category is always a category key; empty stored values read as "other")
// and what the library keeps beside it.
struct ReferenceRecord : InformationCard {
  std::string id;
  std::string pdf_path;
  std::string fulltext_path;
  std::string created_at;
  long long chunks_count = 0;
  std::vector<std::string> edited_fields;  // card fields the user corrected, in name order
  std::string file_sha256;                 // of the stored PDF; empty until computed
  std::string card_source = "model";       // "model", or "metadata": made from the article and Crossref
  bool card_pending = false;               // the model's fields are still missing
  std::vector<Notice> notices;             // notices that update it, by date
  long long ocr_pages = 0;                 // pages whose text came from text recognition

  bool operator==(const ReferenceRecord&) const = default;
};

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
