// Embedding model state. The runtime arrives with the semantic index; until then the model is
// reported as not loaded and embedding fails.
#include "embeddings.hpp"

#include "settings.hpp"

namespace carrel {

// Each call asks the settings module for the value instead of keeping a copy, so the status below
// reports whatever settings returns at that moment.
std::string configured_model_name() { return settings::embedding_model(); }
std::string configured_cache_dir() { return settings::model_cache_dir(); }

// The four fields follow the header's order: model, cache folder, status, error. The status is
// always "not_loaded" and the error always empty, whatever is configured.
EmbeddingRuntimeStatus embedding_runtime_status() {
  return {configured_model_name(), configured_cache_dir(), "not_loaded", ""};
}

// Does nothing, so service start-up returns without any background thread.
void start_embedding_warmup() {}
// This and every other embedding operation below, except supported_model_names, throws
// EmbeddingError. Callers that catch that type can carry on without semantic results.
void warm_embedding_model() { throw EmbeddingError("embedding runtime is not available"); }
// Returns an empty list rather than throwing, so listing the supported models still succeeds.
std::vector<std::string> supported_model_names() { return {}; }
std::string assert_model_supported(const std::optional<std::string>&) { throw EmbeddingError("embedding runtime is not available"); }
std::vector<std::string> chunk_text(std::string_view, long long, long long) { throw EmbeddingError("embedding runtime is not available"); }
std::vector<Vector> embed_passages(const std::vector<std::string>&) { throw EmbeddingError("embedding runtime is not available"); }
Vector embed_query(const std::string&) { throw EmbeddingError("embedding runtime is not available"); }
std::string embedding_to_blob(const Vector&) { throw EmbeddingError("embedding runtime is not available"); }
Vector embedding_from_blob(std::string_view) { throw EmbeddingError("embedding runtime is not available"); }
std::vector<float> cosine_scores(const Vector&, const std::vector<Vector>&) { throw EmbeddingError("embedding runtime is not available"); }

}  // namespace carrel
