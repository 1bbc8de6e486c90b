// Embedding model state. The runtime itself arrives with the semantic index; until then the model
// is reported as not loaded.
#include "embeddings.hpp"

#include "settings.hpp"

namespace carrel {

std::string configured_model_name() { return settings::embedding_model(); }
std::string configured_cache_dir() { return settings::model_cache_dir(); }

EmbeddingRuntimeStatus embedding_runtime_status() {
  return {configured_model_name(), configured_cache_dir(), "not_loaded", ""};
}

void start_embedding_warmup() {}

}  // namespace carrel
