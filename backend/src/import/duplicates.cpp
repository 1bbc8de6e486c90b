// Duplicate detection and the file-hash backfill.
#include "duplicates.hpp"

#include <thread>

#include "doi.hpp"
#include "keyword_tokens.hpp"
#include "runtime.hpp"
#include "storage.hpp"
#include "text.hpp"

namespace carrel {
namespace {

// The normalised words of the title's first kTitleLikenessLength code points: no title needs more
// to be told apart, and the comparison's cost grows with the square of the length.
std::string title_words(std::string_view title) {
  std::string out;
  for (const WordToken& token : word_tokens(text::slice(title, 0, kTitleLikenessLength)))
    out += (out.empty() ? "" : " ") + token.word;
  return out;
}

}  // namespace

double title_likeness(std::string_view a, std::string_view b) {
  std::string words_a = title_words(a), words_b = title_words(b);
  if (words_a.empty() || words_b.empty()) return 0;
  return gestalt_ratio(words_a, words_b);
}

std::vector<Duplicate> find_duplicates(const ReferenceRecord& reference) {
  std::vector<Duplicate> out;
  for (const DuplicateCandidate& other : duplicate_candidates(reference)) {
    std::string reason;
    if (!reference.file_sha256.empty() && other.file_sha256 == reference.file_sha256)
      reason = "same_file";
    else if (!reference.doi.empty() && other.doi == reference.doi)
      reason = "same_doi";
    else if (other.year == reference.year && title_likeness(other.title, reference.title) >= kSameTitleSimilarity)
      reason = "similar_title";
    if (!reason.empty()) out.push_back({other.id, other.title, reason});
  }
  return out;
}

void start_file_hash_backfill(std::function<void(const std::string&)> log) {
  std::thread([log = std::move(log)] {
    name_this_thread("carrel-hashes");
    try {
      for (const StoredFiles& files : references_without_file_hash()) {
        std::error_code ec;
        if (!inside_raw_folder(files.pdf_path) || !std::filesystem::is_regular_file(files.pdf_path, ec)) continue;
        set_file_hash(files.id, file_sha256(files.pdf_path));
      }
    } catch (const std::exception& e) {
      log(std::string("file hashes not computed: ") + e.what());
    }
  }).detach();
}

}  // namespace carrel
