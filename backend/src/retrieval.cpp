// Chunk retrieval; arrives with the semantic index.
#include "retrieval.hpp"

#include "embeddings.hpp"

namespace carrel {

std::vector<RetrievedContext> retrieve_chunks(const std::string&, int, const nlohmann::json&) {
  throw EmbeddingError("embedding runtime is not available");
}

std::string make_snippet(const std::string& text) { return text; }

}  // namespace carrel
