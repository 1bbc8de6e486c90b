// Duplicate detection and the file-hash backfill.
#include "duplicates.hpp"

#include <algorithm>
#include <array>
#include <regex>
#include <thread>

#include "keyword_tokens.hpp"
#include "runtime.hpp"
#include "storage.hpp"
#include "text.hpp"
#include "title_matching.hpp"

namespace carrel {
namespace {

// Joins the token words with single spaces; gestalt_ratio compares these strings.
std::string title_words(const std::vector<WordToken>& tokens) {
  std::string out;
  for (const WordToken& token : tokens) out += (out.empty() ? "" : " ") + token.word;
  return out;
}

// The words of the title's first kTitleLikenessLength code points: no title needs more to be told
// apart, and the comparison's cost grows with the square of the length.
std::vector<WordToken> title_tokens(std::string_view title) {
  return word_tokens(text::slice(title, 0, kTitleLikenessLength));
}

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// Words after which a single letter names one of several ("Part A", "Study B").
constexpr std::array<std::string_view, 18> kSeriesWords = {
    "part",   "phase", "study",   "stage",   "wave",   "cohort",     "arm",    "trial", "experiment",
    "volume", "vol",   "chapter", "section", "series", "supplement", "sample", "group", "round"};

// Words that tell one report of a study from another.
constexpr std::array<std::string_view, 23> kReportWords = {
    "protocol",  "results",   "rationale",  "baseline",  "erratum",  "corrigendum", "correction", "retraction",
    "retracted", "reply",     "commentary", "editorial", "addendum", "interim",     "final",      "preliminary",
    "pilot",     "extension", "follow",     "secondary", "update",   "updated",     "withdrawn"};

// A word's index in this array is its value, so "three" gives 3.
constexpr std::array<std::string_view, 12> kSpelledNumbers = {"zero", "one",   "two",   "three", "four", "five",
                                                              "six",  "seven", "eight", "nine",  "ten",  "eleven"};
// The empty entry at index 0 puts each ordinal at the index of its number, so "first" is at 1.
constexpr std::array<std::string_view, 11> kOrdinals = {"",      "first",   "second", "third", "fourth", "fifth",
                                                        "sixth", "seventh", "eighth", "ninth", "tenth"};

// The value of a Roman numeral up to 39 (i, iv, xii, ...), or 0 when the word is not one.
int roman_value(const std::string& word) {
  // The pattern also matches the empty word, which is why the empty test comes first. It reaches
  // xxxix, 39, at most.
  static const std::regex kRoman("x{0,3}(ix|iv|v?i{0,3})");
  if (word.empty() || !std::regex_match(word, kRoman)) return 0;
  int value = 0, last = 0;
  // Reads right to left, and a digit smaller than the largest seen so far subtracts. For "xiv": v
  // is +5, i is -1, x is +10, giving 14.
  for (auto c = word.rbegin(); c != word.rend(); ++c) {
    int digit = *c == 'x' ? 10 : *c == 'v' ? 5 : 1;
    value += digit < last ? -digit : digit;
    last = std::max(last, digit);
  }
  return value;
}

// "a" in "Part A"; a number or a Roman numeral ("Part 2", "Part II") counts as the number it is.
bool series_letter(const std::string& word) {
  // The letters i, v and x are Roman numerals, so "Part I" is not a series letter and yields 1 on
  // its own turn.
  return word.size() == 1 && word[0] >= 'a' && word[0] <= 'z' && roman_value(word) == 0;
}

// The title's designations in order, numbers written in digits.
std::vector<std::string> designations(const std::vector<WordToken>& tokens) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const std::string& word = tokens[i].word;
    auto spelled = std::find(kSpelledNumbers.begin(), kSpelledNumbers.end(), word);
    auto ordinal = std::find(kOrdinals.begin(), kOrdinals.end(), word);
    // A word holding any digit is kept without its leading zeros: "02" becomes "2", "000" becomes
    // "0", and "2b" stays "2b".
    if (std::any_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      std::size_t start = word.find_first_not_of('0');
      out.push_back(start == std::string::npos ? "0" : word.substr(start));
    } else if (int roman = roman_value(word)) {
      out.push_back(std::to_string(roman));
    } else if (spelled != kSpelledNumbers.end()) {
      out.push_back(std::to_string(spelled - kSpelledNumbers.begin()));
    } else if (ordinal != kOrdinals.end()) {
      out.push_back(std::to_string(ordinal - kOrdinals.begin()));
    } else if (one_of(kReportWords, word)) {
      out.push_back(word);
    } else if (one_of(kSeriesWords, word) && i + 1 < tokens.size() && series_letter(tokens[i + 1].word)) {
      out.push_back(word + " " + tokens[++i].word);
    }
  }
  return out;
}

// A lower rank is stronger; any reason other than the first two ranks 2.
int reason_rank(const std::string& reason) { return reason == "same_file" ? 0 : reason == "same_doi" ? 1 : 2; }

}  // namespace

double title_likeness(std::string_view a, std::string_view b) {
  std::string words_a = title_words(title_tokens(a)), words_b = title_words(title_tokens(b));
  // When either title has no words, the score is 0 rather than a comparison of empty strings.
  if (words_a.empty() || words_b.empty()) return 0;
  return gestalt_ratio(words_a, words_b);
}

bool titles_alike(std::string_view a, std::string_view b) {
  std::vector<WordToken> tokens_a = title_tokens(a), tokens_b = title_tokens(b);
  // Designation lists must match exactly and in order before the quadratic ratio is computed, so
  // "Part A results" and "Part B results" differ.
  if (tokens_a.empty() || tokens_b.empty() || designations(tokens_a) != designations(tokens_b)) return false;
  return gestalt_ratio(title_words(tokens_a), title_words(tokens_b)) >= kSameTitleSimilarity;
}

std::vector<Duplicate> find_duplicates(const ReferenceRecord& reference) {
  std::vector<Duplicate> out;
  for (const DuplicateCandidate& other : duplicate_candidates(reference)) {
    std::string reason;
    // An empty hash or DOI never matches. The tests run from strongest to weakest, so only the
    // strongest reason is kept. The year test is plain equality.
    if (!reference.file_sha256.empty() && other.file_sha256 == reference.file_sha256)
      reason = "same_file";
    else if (!reference.doi.empty() && other.doi == reference.doi)
      reason = "same_doi";
    else if (other.year == reference.year && titles_alike(other.title, reference.title))
      reason = "similar_title";
    // Candidates with no reason are dropped; the others keep duplicate_candidates' order.
    if (!reason.empty()) out.push_back({other.id, other.title, reason});
  }
  return out;
}

std::vector<Duplicate> strongest_duplicates(std::vector<Duplicate> duplicates) {
  // The stable sort keeps incoming order within a rank. For example, [similar, same_doi,
  // same_file, similar] becomes [same_file, same_doi, similar (the first)] after the cut to
  // kShownDuplicates.
  std::stable_sort(duplicates.begin(), duplicates.end(), [](const Duplicate& x, const Duplicate& y) {
    return reason_rank(x.reason) < reason_rank(y.reason);
  });
  if (duplicates.size() > kShownDuplicates) duplicates.resize(kShownDuplicates);
  return duplicates;
}

void start_file_hash_backfill(std::function<void(const std::string&)> log) {
  // The thread is detached and log is moved into it, so log is the thread's only way to report.
  std::thread([log = std::move(log)] {
    name_this_thread("carrel-hashes");
    try {
      for (const StoredFiles& files : references_without_file_hash()) {
        std::error_code ec;
        // Paths outside the raw folder, and missing or non-regular files, are skipped. Passing ec
        // keeps is_regular_file from throwing.
        if (!inside_raw_folder(files.pdf_path) || !std::filesystem::is_regular_file(files.pdf_path, ec)) continue;
        set_file_hash(files.id, file_sha256(files.pdf_path));
      }
    } catch (const std::exception& e) {
      log(std::string("file hashes not computed: ") + e.what());
    }
  }).detach();
}

}  // namespace carrel
