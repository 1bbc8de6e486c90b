// The BERT WordPiece encoder, built from a hub tokenizer.json (BertNormalizer, BertPreTokenizer,
// WordPiece model), following the hub tokenizers' behaviour:
//  - normalising: drop NUL, U+FFFD and control characters, turn white space into spaces; put
//    spaces around CJK ideographs; strip accents (NFD, drop non-spacing marks) and lower-case
//    each character when the normaliser says so;
//  - words: split at white space, and every punctuation character (Unicode P* and all ASCII
//    symbols) stands alone;
//  - pieces: greedy longest match from the left, later pieces looked up with the "##" prefix; a
//    word with no full match, or longer than the word limit (100 characters), is the unknown token.
// Immutable after loading; safe to use from several threads.
#include <stdexcept>
#include <unordered_map>

#include "text.hpp"
#include "tokenizer_parts.hpp"

namespace carrel::tokenization {
namespace {

using nlohmann::json;

struct WordPieceDefinition {
  std::unordered_map<std::string, int64_t> vocab;
  int64_t unk_id = 0;
  std::string prefix = "##";
  std::size_t max_word_chars = 100;
  bool clean_text = true;
  bool handle_chinese_chars = true;
  bool strip_accents = true;
  bool lowercase = true;
};

// The CJK ideograph blocks as the hub tokenizers list them (their extension E range starts at
// U+2B920, not U+2B820; kept so that ids match).
bool is_cjk(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x20000 && c <= 0x2A6DF) ||
         (c >= 0x2A700 && c <= 0x2B73F) || (c >= 0x2B740 && c <= 0x2B81F) || (c >= 0x2B920 && c <= 0x2CEAF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

bool is_bert_white_space(char32_t c) { return c == '\t' || c == '\n' || c == '\r' || text::is_white_space(c); }

bool is_bert_punctuation(char32_t c) {
  return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126) ||
         text::is_punctuation(c);
}

void read_normalizer(const json& normalizer, WordPieceDefinition& def) {
  if (normalizer.is_null()) {
    def.clean_text = def.handle_chinese_chars = def.strip_accents = def.lowercase = false;
    return;
  }
  if (normalizer.at("type") != "BertNormalizer")
    throw std::runtime_error("unsupported normalizer " + normalizer.dump());
  def.clean_text = normalizer.value("clean_text", true);
  def.handle_chinese_chars = normalizer.value("handle_chinese_chars", true);
  def.lowercase = normalizer.value("lowercase", true);
  const json strip = normalizer.value("strip_accents", json());
  def.strip_accents = strip.is_null() ? def.lowercase : strip.get<bool>();
}

WordPieceDefinition read_definition(const json& tokenizer) {
  WordPieceDefinition def;
  const json& model = tokenizer.at("model");
  if (model.at("type") != "WordPiece") throw std::runtime_error("model type is not WordPiece");
  def.vocab = model.at("vocab").get<std::unordered_map<std::string, int64_t>>();
  const std::string unk = model.value("unk_token", std::string("[UNK]"));
  auto it = def.vocab.find(unk);
  if (it == def.vocab.end()) throw std::runtime_error("unknown token " + unk + " is not in the vocabulary");
  def.unk_id = it->second;
  def.prefix = model.value("continuing_subword_prefix", std::string("##"));
  def.max_word_chars = model.value("max_input_chars_per_word", std::size_t{100});
  read_normalizer(tokenizer.contains("normalizer") ? tokenizer["normalizer"] : json(), def);
  if (tokenizer.contains("pre_tokenizer") && !tokenizer["pre_tokenizer"].is_null() &&
      tokenizer["pre_tokenizer"].at("type") != "BertPreTokenizer")
    throw std::runtime_error("unsupported pre-tokenizer " + tokenizer["pre_tokenizer"].dump());
  return def;
}

class WordPieceEncoder final : public TextEncoder {
 public:
  explicit WordPieceEncoder(WordPieceDefinition def) : def_(std::move(def)) {}

  void encode(std::string_view text, bool, std::vector<int64_t>& out) const override {
    std::u32string normalized = normalize(text);
    std::u32string word;
    auto flush = [&] {
      if (!word.empty()) encode_word(word, out);
      word.clear();
    };
    for (char32_t c : normalized) {
      if (is_bert_white_space(c)) {
        flush();
      } else if (is_bert_punctuation(c)) {
        flush();
        word = c;
        flush();
      } else {
        word += c;
      }
    }
    flush();
  }

  std::optional<int64_t> token_id(const std::string& token) const override {
    auto it = def_.vocab.find(token);
    if (it == def_.vocab.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::u32string normalize(std::string_view text) const {
    std::u32string in = text::to_u32(text);
    std::u32string out;
    out.reserve(in.size());
    for (char32_t c : in) {
      if (def_.clean_text) {
        if (c == 0 || c == 0xFFFD || (c != '\t' && c != '\n' && c != '\r' && text::is_other(c))) continue;
        if (is_bert_white_space(c)) c = ' ';
      }
      if (def_.handle_chinese_chars && is_cjk(c)) {
        out += U' ';
        out += c;
        out += U' ';
      } else {
        out += c;
      }
    }
    if (!def_.strip_accents && !def_.lowercase) return out;
    std::string utf8 = text::to_utf8(out);
    if (def_.strip_accents) {
      std::u32string decomposed = text::to_u32(text::nfd(utf8));
      std::erase_if(decomposed, text::is_nonspacing_mark);
      utf8 = text::to_utf8(decomposed);
    }
    if (def_.lowercase) utf8 = text::lower_each(utf8);
    return text::to_u32(utf8);
  }

  void encode_word(const std::u32string& word, std::vector<int64_t>& out) const {
    if (word.size() > def_.max_word_chars) {
      out.push_back(def_.unk_id);
      return;
    }
    const std::size_t first = out.size();
    for (std::size_t start = 0; start < word.size();) {
      std::size_t end = word.size();
      std::optional<int64_t> id;
      for (; end > start; --end) {
        std::string piece = text::to_utf8(std::u32string_view(word).substr(start, end - start));
        if (start > 0) piece.insert(0, def_.prefix);
        if ((id = token_id(piece))) break;
      }
      if (!id) {
        out.resize(first);
        out.push_back(def_.unk_id);
        return;
      }
      out.push_back(*id);
      start = end;
    }
  }

  WordPieceDefinition def_;
};

}  // namespace

std::unique_ptr<TextEncoder> make_wordpiece_encoder(const TokenizerFiles& files) {
  try {
    return std::make_unique<WordPieceEncoder>(read_definition(files.tokenizer));
  } catch (const std::exception& e) {
    throw std::runtime_error("tokenizer file is not a usable WordPiece tokenizer: " + files.tokenizer_path.string() +
                             ": " + e.what());
  }
}

}  // namespace carrel::tokenization
