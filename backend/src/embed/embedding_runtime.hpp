// The local text-embedding runtime: a loaded model (its tokenizer and one ONNX Runtime session)
// that turns batches of texts into vectors.
//
// Thread-safety: a loaded EmbeddingModel is shared by request threads
// and `embed` may run from several of them at once. Loading is not serialised here (the caller
// holds the model lock). Failures throw EmbeddingError with one readable message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "embedding_catalogue.hpp"
#include "vectors.hpp"

namespace carrel {

// Token ids of one batch, padded to its longest member.
struct TokenBatch {
  std::size_t rows = 0, columns = 0;
  std::vector<int64_t> input_ids;       // rows * columns
  std::vector<int64_t> attention_mask;  // rows * columns
};

class EmbeddingModel {
 public:
  virtual ~EmbeddingModel() = default;
  virtual const ModelDescription& description() const = 0;
  // One vector per text, in input order; texts are tokenised, truncated, batched internally.
  virtual std::vector<Vector> embed(const std::vector<std::string>& texts) const = 0;
  // The number of tokens `text` gives before truncation, special tokens included.
  virtual std::size_t token_count(std::string_view text) const = 0;
  // The steps of `embed`, exposed for measuring: tokenise + pad one batch, and run one batch.
  virtual TokenBatch tokenize(const std::vector<std::string>& texts) const = 0;
  virtual std::vector<Vector> run(const TokenBatch& batch) const = 0;
};

// Loads `model` from the hub cache in `cache_dir` (empty: the runtime's default folder),
// downloading missing files first unless HF_HUB_OFFLINE=1.
std::shared_ptr<const EmbeddingModel> load_embedding_model(const std::string& model, const std::string& cache_dir);

// The folder used when no cache directory is configured.
std::filesystem::path default_model_cache_dir();

}  // namespace carrel
