// Parts shared by the tokenizer kinds: the model folder's tokenizer files, the special tokens
// that are matched in the raw text before any normalisation, and the frame of special ids put
// around the content with truncation. Everything here is immutable after loading and safe to use
// from several threads. Loading failures are std::runtime_error naming the file.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tokenizer.hpp"

namespace carrel::tokenization {

// The parsed files of a model folder; the two optional ones are empty objects when absent.
struct TokenizerFiles {
  std::filesystem::path tokenizer_path;  // tokenizer.json
  nlohmann::json tokenizer;
  nlohmann::json tokenizer_config;
  nlohmann::json special_tokens_map;
};

TokenizerFiles read_tokenizer_files(const std::filesystem::path& model_dir);

// Runs `read` on tokenizer.json's content; JSON type errors in it become a runtime_error naming
// the file.
template <typename Read>
auto read_tokenizer_json(const TokenizerFiles& files, Read read) {
  try {
    return read(files.tokenizer);
  } catch (const nlohmann::json::exception& e) {
    throw std::runtime_error("tokenizer file is damaged: " + files.tokenizer_path.string() + ": " + e.what());
  }
}

// A token that is taken from the raw text as a whole (such as "<mask>" or "[CLS]").
// `lstrip` / `rstrip` make the match swallow white space on that side.
struct SpecialToken {
  std::string content;
  int64_t id = 0;
  bool lstrip = false;
  bool rstrip = false;
};

// One stretch of the input: either text for the model, or a special token already resolved.
struct Segment {
  std::string_view text;
  std::optional<int64_t> id;  // set for a special token
  bool at_start = false;      // the stretch begins at the start of the input
};

// Cuts the input at special tokens (leftmost, then longest match), as the hub's tokenizers do.
class SpecialTokenSplitter {
 public:
  explicit SpecialTokenSplitter(std::vector<SpecialToken> tokens);
  std::vector<Segment> split(std::string_view text) const;

 private:
  std::vector<SpecialToken> tokens_;
};

// The kind-specific part of a tokenizer: turns a stretch of plain text into ids.
class TextEncoder {
 public:
  virtual ~TextEncoder() = default;
  // Appends the ids of one stretch of text (`at_start`: it begins the input).
  virtual void encode(std::string_view text, bool at_start, std::vector<int64_t>& out) const = 0;
  // The id of a whole token, or nullopt when the vocabulary lacks it.
  virtual std::optional<int64_t> token_id(const std::string& token) const = 0;
};

std::unique_ptr<TextEncoder> make_unigram_encoder(const TokenizerFiles& files);
std::unique_ptr<TextEncoder> make_wordpiece_encoder(const TokenizerFiles& files);

// A whole tokenizer: special-token split, the encoder on each stretch, truncation of the content,
// and the special ids around it (read from tokenizer.json's post-processor).
class FramedTokenizer final : public Tokenizer {
 public:
  FramedTokenizer(const TokenizerFiles& files, std::unique_ptr<TextEncoder> encoder, std::string_view default_pad);
  std::vector<int64_t> encode(std::string_view text, std::size_t max_length) const override;
  int64_t pad_id() const override { return pad_id_; }

 private:
  std::unique_ptr<TextEncoder> encoder_;
  SpecialTokenSplitter splitter_;
  std::vector<int64_t> prefix_, suffix_;
  int64_t pad_id_ = 0;
};

}  // namespace carrel::tokenization
