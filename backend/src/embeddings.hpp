// The local text-embedding model: its configured identifier and cache folder, its load state, and
// the background warm-up started when the service starts.
#pragma once

#include <string>

namespace carrel {

struct EmbeddingRuntimeStatus {
  std::string model;      // the configured identifier
  std::string cache_dir;  // empty when none is configured
  std::string status;     // "not_loaded", "loading", "ready" or "error"
  std::string error;      // message of the last failed load, else empty
};

std::string configured_model_name();
std::string configured_cache_dir();
EmbeddingRuntimeStatus embedding_runtime_status();

// The service's start-up hook: when CARREL_PRELOAD_EMBEDDINGS asks for it, starts the background
// thread "carrel-embedding-warmup" and returns at once.
void start_embedding_warmup();

}  // namespace carrel
