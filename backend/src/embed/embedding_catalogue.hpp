// The catalogue of embedding models the runtime can load: where each one's files live on the
// model hub and how its output becomes a vector. Immutable; thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tokenizer.hpp"

namespace carrel {

// The runtime's name, as its messages start with it.
inline constexpr const char* kEmbeddingRuntimeName = "carrel-embed";

enum class Pooling { kMean, kCls };

struct HubFile {
  std::string path;       // inside the repository
  bool optional = false;  // a missing optional file (404) is remembered, not an error
};

// One loadable model.
struct ModelDescription {
  std::string model;       // identifier, as configured
  std::string repository;  // hub repository that holds the ONNX export
  std::string revision = "main";
  std::string graph_file;      // the ONNX graph inside the repository
  std::vector<HubFile> files;  // every file to fetch, the graph first
  std::size_t dimension = 0;
  TokenizerKind tokenizer = TokenizerKind::kXlmrUnigram;
  Pooling pooling = Pooling::kMean;
  bool normalize = false;        // L2 normalisation after pooling
  std::size_t max_length = 512;  // tokens, special tokens included
};

const std::vector<ModelDescription>& model_catalogue();
// The entry of `model`, or nullptr.
const ModelDescription* find_model(const std::string& model);

}  // namespace carrel
