// Tokenizers of the local embedding runtime: turn a text into the token ids a model expects.
// Two kinds cover the model catalogue: the XLM-R SentencePiece Unigram tokenizer (multilingual
// models) and the BERT WordPiece tokenizer (English BERT-family models). Both are read from a
// model folder as published on the model hub (tokenizer.json, plus tokenizer_config.json and
// special_tokens_map.json where present).
// A loaded tokenizer is immutable: encode() may be called from several threads at once.
// Loading throws std::runtime_error naming the file that is missing or damaged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

namespace carrel {

enum class TokenizerKind { kXlmrUnigram, kBertWordPiece };

class Tokenizer {
 public:
  virtual ~Tokenizer() = default;
  // Token ids with the model's special tokens, truncated to max_length tokens (specials included).
  // Thread-safe (const).
  virtual std::vector<int64_t> encode(std::string_view text, std::size_t max_length) const = 0;
  virtual int64_t pad_id() const = 0;
};

// Reads the tokenizer from a model folder (tokenizer.json, plus tokenizer_config.json /
// special_tokens_map.json where present). Throws std::runtime_error naming the file on failure.
std::unique_ptr<Tokenizer> load_tokenizer(TokenizerKind kind, const std::filesystem::path& model_dir);

}  // namespace carrel
