// Chunk retrieval: ranks the stored chunks that pass the filters and returns the best as numbered
// RetrievedContext records. By default a chunk's rank fuses two rankings, by words (BM25 over the
// keyword index) and by meaning (the cosine of the chunk's best window to the query's vector);
// with CARREL_RETRIEVAL=semantic the cosine alone ranks. Either way `score` is that cosine.
//
// Reads the in-memory search index and, for the answered hits only, the chunk texts. Thread-safe.
// Model and scoring failures (EmbeddingError) pass to the caller.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "reference.hpp"
#include "vectors.hpp"

namespace carrel {

struct RetrievedContext {
  long long context_index = 0;  // 1-based position: the source number answers cite
  long long chunk_id = 0;
  std::string reference_id;
  long long chunk_index = 0;
  double score = 0;  // cosine of the chunk's best window to the query; 0 while its windows are being built
  std::string text;
  std::string snippet;  // at most 522 code points
  std::string title;
  std::vector<std::string> authors;
  std::optional<long long> year;
  std::string journal;
  bool rare_word_match = false;  // the chunk holds a rare word of the query (words and meaning only)
  // The passage that matched best, as code points of `text` (end exclusive): the best window's
  // span, or for a chunk found by its words alone the densest run of the query's words.
  long long match_start = 0;
  long long match_end = 0;
  // The pages (1-based) of that passage; unknown for chunks stored before pages were kept and not
  // yet given them, or whose PDF could not give them.
  std::optional<long long> page_start;
  std::optional<long long> page_end;
  std::vector<Notice> notices;  // of the chunk's reference: retractions, corrections...
  // The pages of the whole chunk, for telling the model where a source stands.
  std::optional<long long> chunk_page_start;
  std::optional<long long> chunk_page_end;
};

// Only chunks of references that pass `filters` count: author and tag (a keyword of the reference,
// or the start of a word of the chunk) as case-insensitive substrings, the study type as its
// category key, the year exactly (then year_min and year_max are not used) or within the bounds.
// `q` is not used.
std::vector<RetrievedContext> retrieve_chunks(const std::string& query, int top_k = 10,
                                              const ReferenceFilters& filters = {});

// retrieve_chunks with the query's vector made by `embed` (called only when a chunk passes).
std::vector<RetrievedContext> retrieve_chunks_with(const std::string& query, const std::function<Vector()>& embed,
                                                   int top_k, const ReferenceFilters& filters);

// The ids of the chunks that pass `filters`, in no particular order; no model work.
std::vector<long long> filter_chunk_ids(const ReferenceFilters& filters);

// Whether a hit counts at a score threshold: its cosine reaches it, or it holds a rare word of
// the query, which a low cosine must not hide.
bool passes_threshold(const RetrievedContext& context, double threshold);

// Whitespace runs to one space, trimmed, cut to 519 code points plus "..." past 520.
std::string make_snippet(const std::string& text);

}  // namespace carrel
