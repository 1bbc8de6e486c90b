// The embedding model's state (one per process), chunking, passage and query embedding.
#include "embeddings.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <thread>

#include "embedding_runtime.hpp"
#include "runtime.hpp"
#include "settings.hpp"
#include "text.hpp"

namespace carrel {
namespace {

// The process-wide model state. Status and error are written under `lock` and read without it,
// so they sit behind their own small mutex for a consistent pair. Never destroyed: the loaded
// model lives until the process ends, and the warm-up thread may still use it at exit.
struct ModelState {
  std::mutex lock;  // the model lock: held for a whole load
  std::shared_ptr<const EmbeddingModel> model;
  std::string model_name;

  mutable std::mutex status_lock;
  std::string status = "not_loaded";
  std::string error;

  void set_status(std::string new_status, std::string new_error) {
    std::lock_guard guard(status_lock);
    status = std::move(new_status);
    error = std::move(new_error);
  }
};

ModelState& state() {
  static auto* s = new ModelState;
  return *s;
}

std::shared_ptr<const EmbeddingModel> load_model(const std::string& model_name) {
  ModelState& s = state();
  std::lock_guard guard(s.lock);
  if (!s.model || s.model_name != model_name) {
    s.set_status("loading", "");
    try {
      s.model = load_embedding_model(model_name, configured_cache_dir());
      s.model_name = model_name;
      s.set_status("ready", "");
    } catch (const std::exception& e) {
      s.model.reset();
      s.model_name.clear();
      s.set_status("error", e.what());
      throw EmbeddingError(e.what());
    }
  }
  return s.model;
}

bool wants_e5_prefix(const std::string& model_name) { return text::lower(model_name).find("e5") != std::string::npos; }

}  // namespace

// ---- Model state -------------------------------------------------------------------------------

std::string configured_model_name() { return settings::embedding_model(); }
std::string configured_cache_dir() { return settings::model_cache_dir(); }

EmbeddingRuntimeStatus embedding_runtime_status() {
  ModelState& s = state();
  std::lock_guard guard(s.status_lock);
  return {configured_model_name(), configured_cache_dir(), s.status, s.error};
}

void warm_embedding_model() { load_model(configured_model_name()); }

void start_embedding_warmup() {
  if (!settings::preload_embeddings()) return;
  std::thread([] {
    name_this_thread("carrel-embedding-warmup");
    try {
      warm_embedding_model();
    } catch (const std::exception&) {
      // The failure stays visible in the status; the next use tries again.
    }
  }).detach();
}

std::vector<std::string> supported_model_names() {
  std::vector<std::string> names;
  for (const auto& entry : model_catalogue()) names.push_back(entry.model);
  return names;
}

std::string assert_model_supported(const std::optional<std::string>& model_name) {
  std::string name = model_name.value_or(configured_model_name());
  for (const auto& supported : supported_model_names()) {
    if (supported == name) return name;
  }
  throw EmbeddingError(std::string(kEmbeddingRuntimeName) + " model is not supported: " + name);
}

// ---- Embedding ---------------------------------------------------------------------------------

std::vector<Vector> embed_passages(const std::vector<std::string>& texts) {
  std::string model_name = assert_model_supported();
  if (texts.empty()) return {};
  std::vector<std::string> inputs = texts;
  if (wants_e5_prefix(model_name)) {
    for (auto& t : inputs) t = "passage: " + t;
  }
  return load_model(model_name)->embed(inputs);
}

PassageTokens passage_tokens() {
  std::string model_name = assert_model_supported();
  std::shared_ptr<const EmbeddingModel> model = load_model(model_name);
  std::string prefix = wants_e5_prefix(model_name) ? "passage: " : "";
  return {[model, prefix](std::string_view text) {
            return prefix.empty() ? model->token_count(text) : model->token_count(prefix + std::string(text));
          },
          model->description().max_length};
}

Vector embed_query(const std::string& text) {
  std::string model_name = assert_model_supported();
  auto model = load_model(model_name);
  // The model reads its first max_length tokens only: the text beyond a generous bound on what
  // those cover is cut before tokenising, which costs time in proportion to the whole text.
  const std::string head = text::slice(text, 0, kQueryCodePointsPerToken * model->description().max_length);
  std::string input = wants_e5_prefix(model_name) ? "query: " + head : head;
  return model->embed({input}).at(0);
}

// ---- Chunking ----------------------------------------------------------------------------------

namespace {

// The text with every run of white space made one space, trimmed: the coordinates chunks are cut
// in. `raw_offsets` (code points of the input, ascending) are moved to these coordinates: an offset
// inside a run of white space lands where the run's space, or the text after it, stands.
std::u32string fold_white_space(std::string_view input, std::vector<long long>* raw_offsets = nullptr) {
  std::u32string text;
  std::size_t next_offset = 0;
  long long raw = 0;
  auto place_offsets = [&] {
    while (raw_offsets && next_offset < raw_offsets->size() && (*raw_offsets)[next_offset] <= raw)
      (*raw_offsets)[next_offset++] = static_cast<long long>(text.size());
  };
  for (char32_t c : text::to_u32(input)) {
    place_offsets();
    if (text::is_space(c)) {
      if (!text.empty() && text.back() != U' ') text.push_back(U' ');
    } else {
      text.push_back(c);
    }
    ++raw;
  }
  place_offsets();
  if (!text.empty() && text.back() == U' ') text.pop_back();
  if (raw_offsets) {
    for (long long& offset : *raw_offsets) offset = std::min(offset, static_cast<long long>(text.size()));
  }
  return text;
}

}  // namespace

std::vector<long long> folded_offsets(std::string_view text, std::vector<long long> raw_offsets) {
  fold_white_space(text, &raw_offsets);
  return raw_offsets;
}

std::vector<std::string> chunk_text(std::string_view input, long long max_chars, long long overlap) {
  std::vector<std::string> out;
  for (TextChunk& chunk : chunk_text_spans(input, max_chars, overlap)) out.push_back(std::move(chunk.text));
  return out;
}

std::vector<TextChunk> chunk_text_spans(std::string_view input, long long max_chars, long long overlap) {
  if (max_chars <= 0) throw EmbeddingError("max_chars must be positive");
  overlap = std::clamp<long long>(overlap, 0, max_chars - 1);

  const std::u32string text = fold_white_space(input);
  std::vector<TextChunk> chunks;
  const long long n = static_cast<long long>(text.size());
  const auto sentence_window = static_cast<long long>(static_cast<double>(max_chars) * 0.55);
  const auto word_window = static_cast<long long>(static_cast<double>(max_chars) * 0.75);
  long long start = 0;
  while (start < n) {
    const long long hard_end = std::min(start + max_chars, n);
    long long end = hard_end;
    if (hard_end < n) {
      // The last ". " lying wholly inside [start + window, hard_end), else the last space.
      long long cut = -1;
      for (long long p = hard_end - 2; p >= start + sentence_window; --p) {
        if (text[p] == U'.' && text[p + 1] == U' ') {
          cut = p + 1;
          break;
        }
      }
      if (cut < 0) {
        for (long long p = hard_end - 1; p >= start + word_window; --p) {
          if (text[p] == U' ') {
            cut = p;
            break;
          }
        }
      }
      if (cut >= 0) end = cut;
    }
    // The slice has at most one space at either end (white space is folded): it is trimmed.
    long long first = start, last = end;
    if (first < last && text[first] == U' ') ++first;
    if (first < last && text[last - 1] == U' ') --last;
    if (first < last) chunks.push_back({text::to_utf8(std::u32string_view(text).substr(first, last - first)), first});
    if (end >= n) break;
    start = std::max(end - overlap, start + 1);
  }
  return chunks;
}

}  // namespace carrel
