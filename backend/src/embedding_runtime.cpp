// The embedding runtime. Model loading arrives with the ONNX Runtime session.
#include "embedding_runtime.hpp"

#include "runtime.hpp"

namespace carrel {

std::filesystem::path default_model_cache_dir() { return user_data_root() / "models"; }

std::shared_ptr<const EmbeddingModel> load_embedding_model(const std::string& model, const std::string&) {
  throw EmbeddingError(std::string(EMBEDDING_RUNTIME_NAME) + " cannot load " + model + " yet");
}

}  // namespace carrel
