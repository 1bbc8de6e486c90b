// The local text-embedding model: its configured identifier and cache folder, its load state and
// the background warm-up; chunking of full texts; embedding of passages and queries.
//
// Thread-safety: loading is serialised by one process-wide lock; embedding calls run outside it,
// from any number of threads, on the one loaded model. Failures throw EmbeddingError.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vectors.hpp"

namespace carrel {

struct EmbeddingRuntimeStatus {
  std::string model;      // the configured identifier
  std::string cache_dir;  // empty when none is configured
  std::string status;     // "not_loaded", "loading", "ready" or "error"
  std::string error;      // message of the last failed load, else empty
};

inline constexpr const char* kDefaultModel = "sentence-transformers/paraphrase-multilingual-MiniLM-L12-v2";

std::string configured_model_name();
std::string configured_cache_dir();
EmbeddingRuntimeStatus embedding_runtime_status();

// Loads the configured model (skipping the support check); throws when that fails.
void warm_embedding_model();
// The service's start-up hook: when CARREL_PRELOAD_EMBEDDINGS asks for it, starts the background
// thread "carrel-embedding-warmup" and returns at once.
void start_embedding_warmup();

std::vector<std::string> supported_model_names();
// Returns the identifier (default: the configured one), or throws EmbeddingError.
std::string assert_model_supported(const std::optional<std::string>& model_name = std::nullopt);

// Overlapping chunks of a full text; offsets count code points. Chunks are cut from the text with
// every run of white space made one space, trimmed ("folded").
std::vector<std::string> chunk_text(std::string_view text, long long max_chars = 3200, long long overlap = 400);

// A chunk and the offset of its first code point in the folded text.
struct TextChunk {
  std::string text;
  long long start = 0;
};
std::vector<TextChunk> chunk_text_spans(std::string_view text, long long max_chars = 3200, long long overlap = 400);

// Offsets into `text` (code points, ascending) moved to the folded text's code points.
std::vector<long long> folded_offsets(std::string_view text, std::vector<long long> raw_offsets);

std::vector<Vector> embed_passages(const std::vector<std::string>& texts);

// The number of tokens the model sees for a text, its special tokens included.
using TokenCounter = std::function<std::size_t(std::string_view)>;
// How the configured model counts a passage (its prefix included) and how many tokens it reads;
// loads the model.
struct PassageTokens {
  TokenCounter count;
  std::size_t limit = 0;
};
PassageTokens passage_tokens();
// A query's vector. Only the query's first kQueryCodePointsPerToken code points per token the
// model reads are tokenised (tokens of ordinary text average a few code points), so a longer
// question costs no more.
inline constexpr std::size_t kQueryCodePointsPerToken = 8;
Vector embed_query(const std::string& text);

}  // namespace carrel
