// Chunk retrieval: ranks every stored chunk that passes the filters by cosine similarity to a
// query and returns the best as numbered RetrievedContext records. Keeps no state; thread-safe.
// Model and scoring failures (EmbeddingError) pass to the caller.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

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

// Whitespace runs to one space, trimmed, cut to 519 code points plus "..." past 520.
std::string make_snippet(const std::string& text);

}  // namespace carrel
