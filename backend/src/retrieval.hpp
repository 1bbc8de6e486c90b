// Chunk retrieval: ranks every stored chunk that passes the filters by cosine similarity to a
// query and returns the best as numbered RetrievedContext records. Keeps no state; thread-safe.
// Model and scoring failures (EmbeddingError) pass to the caller.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "embeddings.hpp"
#include "repository.hpp"

namespace carrel {

struct RetrievedContext {
  long long context_index = 0;  // 1-based position: the source number answers cite
  long long chunk_id = 0;
  std::string reference_id;
  long long chunk_index = 0;
  double score = 0;
  std::string text;
  std::string snippet;  // at most 522 code points
  std::string title;
  std::vector<std::string> authors;
  std::optional<long long> year;
  std::string journal;
};

// `filters` is a JSON object (or null) with the optional keys author, tag, keyword, study_type,
// year, year_min, year_max.
std::vector<RetrievedContext> retrieve_chunks(const std::string& query, int top_k = 10,
                                              const nlohmann::json& filters = nullptr);

// The two halves of retrieve_chunks, for callers that already hold rows or a query vector.
// The rows that pass `filters`, in their reading order.
std::vector<ChunkRow> filter_chunks(std::vector<ChunkRow> rows, const nlohmann::json& filters);
// The best `top_k` of `rows` by cosine similarity to `query`, ties in reading order.
std::vector<RetrievedContext> rank_chunks(const Vector& query, const std::vector<ChunkRow>& rows, int top_k);

// Whitespace runs to one space, trimmed, cut to 519 code points plus "..." past 520.
std::string make_snippet(const std::string& text);

}  // namespace carrel
