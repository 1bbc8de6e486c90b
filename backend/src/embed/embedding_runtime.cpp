// The embedding runtime on ONNX Runtime: one process-wide environment, one session per loaded
// model, texts tokenised, sorted by length, run in padded batches and pooled per the catalogue.
#include "embedding_runtime.hpp"

#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "log.hpp"
#include "model_hub.hpp"
#include "runtime.hpp"

namespace carrel {
namespace {
namespace fs = std::filesystem;

// Created at the first load and never destroyed: sessions live until the process ends and must
// not outlive their environment.
Ort::Env& ort_env() {
  // The static local is created once even when several loads start together, and only errors are
  // logged, under the runtime's name.
  static auto* env = new Ort::Env(ORT_LOGGING_LEVEL_ERROR, kEmbeddingRuntimeName);
  return *env;
}

// Roles are assigned from the input names in read_graph_signature and decide which batch buffer
// feeds each input.
enum class InputRole { kInputIds, kAttentionMask, kTokenTypeIds };

struct GraphInput {
  std::string name;
  InputRole role;
  ONNXTensorElementDataType type;
};

// Texts per internal batch: up to 32, fewer for long sequences so that the arena (which only
// grows) stays small; never fewer than 8.
std::size_t batch_size_for(std::size_t max_length) {
  // Aims at 4096 tokens per batch within 8 to 32 texts: max_length 128 gives 32, 256 gives 16 and
  // 512 gives 8. The max with 1 avoids dividing by zero.
  return std::clamp<std::size_t>(4096 / std::max<std::size_t>(max_length, 1), 8, 32);
}

class OnnxEmbeddingModel final : public EmbeddingModel {
 public:
  OnnxEmbeddingModel(const ModelDescription& description, const fs::path& folder)
      : description_(description), graph_path_(folder / description.graph_file) {
    try {
      // A tokenizer failure is reported as an EmbeddingError that names the model.
      tokenizer_ = load_tokenizer(description.tokenizer, folder);
    } catch (const std::exception& e) {
      throw EmbeddingError(std::string("cannot load the tokenizer of ") + description.model + ": " + e.what());
    }
    try {
      Ort::SessionOptions options;
      options.SetIntraOpNumThreads(0);  // one per physical core
      // Worker threads block instead of busy-waiting between runs.
      options.AddConfigEntry("session.intra_op.allow_spinning", "0");
      options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
      session_ = std::make_unique<Ort::Session>(ort_env(), graph_path_.c_str(), options);
      // Errors raised by read_graph_signature are EmbeddingError rather than Ort::Exception, so
      // they pass through the handler below unchanged.
      read_graph_signature();
    } catch (const Ort::Exception& e) {
      throw EmbeddingError("cannot load " + graph_path_.string() + " (delete it to download it again): " + e.what());
    }
  }

  const ModelDescription& description() const override { return description_; }

  std::vector<Vector> embed(const std::vector<std::string>& texts) const override {
    std::vector<std::vector<int64_t>> tokens;
    tokens.reserve(texts.size());
    // Each text is cut to max_length tokens, special tokens included.
    for (const auto& t : texts) tokens.push_back(tokenizer_->encode(t, description_.max_length));
    std::vector<std::size_t> order(texts.size());
    std::iota(order.begin(), order.end(), 0);
    // Sorting by token count keeps each batch's lengths close, so little padding is needed; the
    // sort is stable, so equal lengths keep their input order. Lengths 50, 10 and 30 give the
    // order 1, 2, 0.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return tokens[a].size() < tokens[b].size(); });

    std::vector<Vector> vectors(texts.size());
    const std::size_t step = batch_size_for(description_.max_length);
    for (std::size_t begin = 0; begin < order.size(); begin += step) {
      std::vector<const std::vector<int64_t>*> members;
      // Pointers into tokens stay valid because tokens is never resized after this point.
      for (std::size_t i = begin; i < std::min(begin + step, order.size()); ++i) members.push_back(&tokens[order[i]]);
      std::vector<Vector> batch_vectors = run(pad(members));
      // Each vector goes back to its text's original index, so the output order matches texts.
      for (std::size_t i = 0; i < members.size(); ++i) vectors[order[begin + i]] = std::move(batch_vectors[i]);
    }
    return vectors;
  }

  std::size_t token_count(std::string_view text) const override {
    // No limit is applied, so the count can exceed max_length and shows how much embed would cut.
    return tokenizer_->encode(text, std::numeric_limits<std::size_t>::max()).size();
  }

  TokenBatch tokenize(const std::vector<std::string>& texts) const override {
    std::vector<std::vector<int64_t>> tokens;
    std::vector<const std::vector<int64_t>*> members;
    tokens.reserve(texts.size());
    for (const auto& t : texts) tokens.push_back(tokenizer_->encode(t, description_.max_length));
    for (const auto& t : tokens) members.push_back(&t);
    // One batch, unsorted and padded to its longest text, with rows in the order of texts.
    return pad(members);
  }

  std::vector<Vector> run(const TokenBatch& batch) const override {
    // No rows means no call to the session at all.
    if (batch.rows == 0) return {};
    const std::array<int64_t, 2> shape{static_cast<int64_t>(batch.rows), static_cast<int64_t>(batch.columns)};
    const std::size_t count = batch.rows * batch.columns;
    Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    std::vector<int64_t> zeros;
    // Reserved up front so that emplace_back never reallocates: each int32 tensor wraps its buffer
    // without copying, and a reallocation would leave earlier tensors pointing at freed memory.
    std::vector<std::vector<int32_t>> narrowed;  // int32 copies for graphs that ask for them
    narrowed.reserve(inputs_.size());
    std::vector<Ort::Value> values;
    std::vector<const char*> names;
    for (const auto& input : inputs_) {
      const std::vector<int64_t>* data = &batch.input_ids;
      if (input.role == InputRole::kAttentionMask) data = &batch.attention_mask;
      if (input.role == InputRole::kTokenTypeIds) {
        // Token type ids are all zero, so every text counts as a single segment.
        zeros.assign(count, 0);
        data = &zeros;
      }
      if (input.type == ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32) {
        narrowed.emplace_back(data->begin(), data->end());
        values.push_back(Ort::Value::CreateTensor<int32_t>(memory, narrowed.back().data(), count, shape.data(), 2));
      } else {
        values.push_back(
            Ort::Value::CreateTensor<int64_t>(memory, const_cast<int64_t*>(data->data()), count, shape.data(), 2));
      }
      names.push_back(input.name.c_str());
    }
    const char* output_name = output_name_.c_str();
    std::vector<Ort::Value> outputs;
    try {
      // Names and values are passed in the order of inputs_, and only the graph's first output is
      // requested.
      outputs = session_->Run(Ort::RunOptions{nullptr}, names.data(), values.data(), values.size(), &output_name, 1);
    } catch (const Ort::Exception& e) {
      throw EmbeddingError("the embedding model " + description_.model + " failed to run: " + e.what());
    }
    // at(0) throws if the run returned no output.
    return pool(outputs.at(0), batch);
  }

 private:
  TokenBatch pad(const std::vector<const std::vector<int64_t>*>& members) const {
    TokenBatch batch;
    batch.rows = members.size();
    // Every row is padded to the longest member: lengths 3 and 5 give a 2x5 batch, and row 0's
    // mask is 1 1 1 0 0.
    for (const auto* m : members) batch.columns = std::max(batch.columns, m->size());
    // Padding positions hold the tokenizer's pad id, and their mask stays 0 so that pooling skips
    // them.
    batch.input_ids.assign(batch.rows * batch.columns, tokenizer_->pad_id());
    batch.attention_mask.assign(batch.rows * batch.columns, 0);
    for (std::size_t r = 0; r < batch.rows; ++r) {
      std::copy(members[r]->begin(), members[r]->end(), batch.input_ids.begin() + r * batch.columns);
      std::fill_n(batch.attention_mask.begin() + r * batch.columns, members[r]->size(), 1);
    }
    return batch;
  }

  void read_graph_signature() {
    Ort::AllocatorWithDefaultOptions allocator;
    // Every graph input must be one of the three known names with an int32 or int64 element type;
    // anything else stops the load.
    for (std::size_t i = 0; i < session_->GetInputCount(); ++i) {
      std::string name = session_->GetInputNameAllocated(i, allocator).get();
      Ort::TypeInfo info = session_->GetInputTypeInfo(i);
      auto type = info.GetTensorTypeAndShapeInfo().GetElementType();
      InputRole role;
      if (name == "input_ids")
        role = InputRole::kInputIds;
      else if (name == "attention_mask")
        role = InputRole::kAttentionMask;
      else if (name == "token_type_ids")
        role = InputRole::kTokenTypeIds;
      else
        throw EmbeddingError(graph_path_.string() + " asks for an unknown input \"" + name + "\"");
      if (type != ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64 && type != ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32) {
        throw EmbeddingError(graph_path_.string() + " input \"" + name + "\" is not an integer tensor");
      }
      inputs_.push_back({name, role, type});
    }
    // input_ids must be present; attention_mask and token_type_ids are fed only when the graph
    // asks for them.
    if (std::none_of(inputs_.begin(), inputs_.end(),
                     [](const GraphInput& in) { return in.role == InputRole::kInputIds; })) {
      throw EmbeddingError(graph_path_.string() + " has no input_ids input");
    }
    if (session_->GetOutputCount() == 0) throw EmbeddingError(graph_path_.string() + " has no outputs");
    // Only the first output is used, and pool expects it to hold per-token states.
    output_name_ = session_->GetOutputNameAllocated(0, allocator).get();
  }

  // Token states [rows, columns, dimension] to one vector per row.
  std::vector<Vector> pool(const Ort::Value& output, const TokenBatch& batch) const {
    Ort::TensorTypeAndShapeInfo info = output.GetTensorTypeAndShapeInfo();
    std::vector<int64_t> shape = info.GetShape();
    // The output must be rows x columns x dimension; otherwise the error shows both shapes, for
    // example "8x40x768 tensor, expected 8x40x384".
    if (shape.size() != 3 || shape[0] != static_cast<int64_t>(batch.rows) ||
        shape[1] != static_cast<int64_t>(batch.columns) || shape[2] != static_cast<int64_t>(description_.dimension)) {
      std::string got;
      for (auto d : shape) got += (got.empty() ? "" : "x") + std::to_string(d);
      throw EmbeddingError("the embedding model " + description_.model + " answered a " + got + " tensor, expected " +
                           std::to_string(batch.rows) + "x" + std::to_string(batch.columns) + "x" +
                           std::to_string(description_.dimension));
    }
    const std::size_t dim = description_.dimension;
    const float* states = nullptr;
    std::vector<float> widened;  // float16 answers, converted
    switch (info.GetElementType()) {
      case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT:
        states = output.GetTensorData<float>();
        break;
      // float16 states are widened into a local buffer, which lives until pooling has finished.
      case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16: {
        const Ort::Float16_t* halves = output.GetTensorData<Ort::Float16_t>();
        widened.resize(batch.rows * batch.columns * dim);
        for (std::size_t i = 0; i < widened.size(); ++i) widened[i] = halves[i].ToFloat();
        states = widened.data();
        break;
      }
      default:
        throw EmbeddingError("the embedding model " + description_.model + " answered neither float nor float16");
    }

    std::vector<Vector> vectors(batch.rows, Vector(dim, 0.0f));
    for (std::size_t r = 0; r < batch.rows; ++r) {
      Vector& v = vectors[r];
      const float* row_states = states + r * batch.columns * dim;
      if (description_.pooling == Pooling::kCls) {
        // CLS pooling takes the state of the row's first token.
        std::copy_n(row_states, dim, v.begin());
      } else {
        float tokens = 0;
        for (std::size_t c = 0; c < batch.columns; ++c) {
          const float mask = static_cast<float>(batch.attention_mask[r * batch.columns + c]);
          // Padding is skipped, so the mean covers real tokens only: states [1,3] and [3,5]
          // average to [2,4].
          if (mask == 0) continue;
          tokens += mask;
          for (std::size_t d = 0; d < dim; ++d) v[d] += mask * row_states[c * dim + d];
        }
        // The floor avoids dividing by zero when a row has no real tokens; such a row stays all
        // zeros.
        for (float& x : v) x /= std::max(tokens, 1e-9f);
      }
      if (description_.normalize) {
        float norm = 0;
        for (float x : v) norm += x * x;
        norm = std::sqrt(norm);
        // L2 normalisation turns [2,4], whose norm is about 4.472, into about [0.447,0.894]; the
        // floor keeps an all-zero vector at zero.
        for (float& x : v) x /= std::max(norm, 1e-12f);
      }
    }
    return vectors;
  }

  // A copy of the catalogue entry, so the model does not depend on the catalogue's storage.
  ModelDescription description_;
  fs::path graph_path_;
  std::unique_ptr<Tokenizer> tokenizer_;
  // Created with the process-wide environment, which is never destroyed, so the session can never
  // outlive it.
  std::unique_ptr<Ort::Session> session_;
  // Graph inputs in the graph's order, each with its role and element type.
  std::vector<GraphInput> inputs_;
  // The graph's first output, the only one run requests.
  std::string output_name_;
};

}  // namespace

// The folder where models are cached when no cache folder is configured.
fs::path default_model_cache_dir() { return user_data_root() / "models"; }

std::shared_ptr<const EmbeddingModel> load_embedding_model(const std::string& model, const std::string& cache_dir) {
  const ModelDescription* description = find_model(model);
  // An unknown model fails here, before anything is fetched.
  if (!description) throw EmbeddingError(std::string(kEmbeddingRuntimeName) + " cannot load unknown model: " + model);
  // An empty cache_dir means the default models folder under the user data root.
  const fs::path cache = cache_dir.empty() ? default_model_cache_dir() : fs::path(cache_dir);
  // Returns the local folder that holds the fetched files; the model is built from that folder.
  const fs::path folder = fetch_hub_files(description->repository, description->revision, description->files, cache,
                                          configured_hub_source());
  // Building the model loads the tokenizer and the session, and either may throw EmbeddingError.
  auto loaded = std::make_shared<OnnxEmbeddingModel>(*description, folder);
  sidecar_log("embedding model " + model + " loaded from " + folder.string() + "; texts are cut to " +
              std::to_string(description->max_length) + " tokens");
  // Handed out as const, because embed, token_count, tokenize and run are all const members.
  return loaded;
}

}  // namespace carrel
