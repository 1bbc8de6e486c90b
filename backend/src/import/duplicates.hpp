// Likely duplicates of a reference: another reference whose stored PDF is byte-identical (same
// SHA-256), whose DOI is the same, or whose title is nearly the same in the same year (see
// titles_alike; no year meets no year). And the background pass that computes the file hashes of references stored
// before hashes were kept. Thread-safe.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "repository.hpp"

namespace carrel {

// Titles at least this similar count as the same title.
inline constexpr double kSameTitleSimilarity = 0.9;

struct Duplicate {
  std::string id;
  std::string title;
  std::string reason;  // "same_file", "same_doi" or "similar_title": the strongest that holds
};

// Titles are compared by their first this many code points.
inline constexpr std::size_t kTitleLikenessLength = 500;

// 0..1: how alike two titles are once both are cut into normalised words (the first
// kTitleLikenessLength code points of each).
double title_likeness(std::string_view a, std::string_view b);

// Whether two titles name the same work: at least kSameTitleSimilarity alike, and the same
// designations in the same order — numbers (digits, Roman numerals, spelled ones and ordinals), the
// letter of a part, phase, study and the like ("Part A"), and words that mark a kind of report
// ("protocol", "results", "erratum", ...). Titles that differ only there are a series, a protocol
// and its results, or numbered studies, not one article twice.
bool titles_alike(std::string_view a, std::string_view b);

// The likely duplicates of `reference`, oldest first.
std::vector<Duplicate> find_duplicates(const ReferenceRecord& reference);

// A reference shows at most this many of its likely duplicates.
inline constexpr std::size_t kShownDuplicates = 3;

// The kShownDuplicates strongest of `duplicates` (same file, then same DOI, then similar title;
// oldest first within each), in that order.
std::vector<Duplicate> strongest_duplicates(std::vector<Duplicate> duplicates);

// Starts a background thread that hashes the stored PDF of every reference without a hash
// (a missing file is left unhashed and skipped); a failure that ends it goes to `log`. Returns at
// once.
void start_file_hash_backfill(std::function<void(const std::string&)> log);

}  // namespace carrel
