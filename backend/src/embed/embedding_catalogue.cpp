// The models the runtime can load. Repositories hold ONNX exports of the named models; pooling,
// normalisation and sequence limits are those the models were trained with.
#include "embedding_catalogue.hpp"

namespace carrel {
namespace {

// The graph (and its external weights, if any) followed by the tokenizer files.
std::vector<HubFile> model_files(std::vector<std::string> graph_files) {
  std::vector<HubFile> files;
  // Graph files are required and keep the order given, so the graph comes first and any external
  // weights follow it.
  for (auto& path : graph_files) files.push_back({std::move(path), false});
  // The tokenizer is required; the three files after it may be missing from a repository.
  files.push_back({"tokenizer.json", false});
  for (const char* optional : {"config.json", "tokenizer_config.json", "special_tokens_map.json"}) {
    files.push_back({optional, true});
  }
  return files;
}

std::vector<ModelDescription> build_catalogue() {
  std::vector<ModelDescription> c;
  // Multilingual entry: 384 dimensions, mean pooling, no normalisation, texts cut at 128 tokens;
  // the revision stays at its default, "main".
  c.push_back({.model = "sentence-transformers/paraphrase-multilingual-MiniLM-L12-v2",
               .repository = "qdrant/paraphrase-multilingual-MiniLM-L12-v2-onnx-Q",
               .graph_file = "model_optimized.onnx",
               .files = model_files({"model_optimized.onnx"}),
               .dimension = 384,
               .tokenizer = TokenizerKind::kXlmrUnigram,
               .pooling = Pooling::kMean,
               .normalize = false,
               .max_length = 128});
  // The weights sit in model.onnx_data beside the graph, and both must be fetched; 1024 dimensions
  // and 512 tokens.
  c.push_back({.model = "intfloat/multilingual-e5-large",
               .repository = "qdrant/multilingual-e5-large-onnx",
               .graph_file = "model.onnx",
               .files = model_files({"model.onnx", "model.onnx_data"}),
               .dimension = 1024,
               .tokenizer = TokenizerKind::kXlmrUnigram,
               .pooling = Pooling::kMean,
               .normalize = false,
               .max_length = 512});
  // The graph lives in the repository's onnx folder, so both graph_file and the file list carry
  // that path.
  c.push_back({.model = "sentence-transformers/paraphrase-multilingual-mpnet-base-v2",
               .repository = "xenova/paraphrase-multilingual-mpnet-base-v2",
               .graph_file = "onnx/model.onnx",
               .files = model_files({"onnx/model.onnx"}),
               .dimension = 768,
               .tokenizer = TokenizerKind::kXlmrUnigram,
               .pooling = Pooling::kMean,
               .normalize = false,
               .max_length = 128});
  // The only entry with CLS pooling; it uses the WordPiece tokenizer and is L2-normalised.
  c.push_back({.model = "BAAI/bge-small-en-v1.5",
               .repository = "qdrant/bge-small-en-v1.5-onnx-q",
               .graph_file = "model_optimized.onnx",
               .files = model_files({"model_optimized.onnx"}),
               .dimension = 384,
               .tokenizer = TokenizerKind::kBertWordPiece,
               .pooling = Pooling::kCls,
               .normalize = true,
               .max_length = 512});
  // WordPiece with mean pooling and normalisation, cut at 256 tokens.
  c.push_back({.model = "sentence-transformers/all-MiniLM-L6-v2",
               .repository = "qdrant/all-MiniLM-L6-v2-onnx",
               .graph_file = "model.onnx",
               .files = model_files({"model.onnx"}),
               .dimension = 384,
               .tokenizer = TokenizerKind::kBertWordPiece,
               .pooling = Pooling::kMean,
               .normalize = true,
               .max_length = 256});
  return c;
}

}  // namespace

const std::vector<ModelDescription>& model_catalogue() {
  // Built on the first call and never changed afterwards, so references and pointers into it stay
  // valid for the life of the process.
  static const std::vector<ModelDescription> kCatalogue = build_catalogue();
  return kCatalogue;
}

const ModelDescription* find_model(const std::string& model) {
  for (const auto& entry : model_catalogue()) {
    // An exact, case-sensitive match on the configured identifier, searched in catalogue order.
    if (entry.model == model) return &entry;
  }
  return nullptr;
}

}  // namespace carrel
