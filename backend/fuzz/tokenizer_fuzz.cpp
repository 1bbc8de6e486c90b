// Fuzz target: the tokenizers. The model tokenizers (both kinds, read from the fixture folders the
// tests use) encode the input with a length limit taken from its first byte; the keyword words of
// the input are checked against it, stored through the SQLite tokenizer "carrel_words", and found
// again with the keyword queries the searches build from it. A query that SQLite refuses is a
// finding as much as a crash.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "keyword_table.hpp"
#include "keyword_tokens.hpp"
#include "test_support.hpp"
#include "tokenizer.hpp"
#include "tokenizer_fixture.hpp"

namespace {

using namespace carrel;
using fuzz::require;

struct Tokenizers {
  testing::TempDir dir;
  std::unique_ptr<Tokenizer> unigram;
  std::unique_ptr<Tokenizer> wordpiece;
  Tokenizers() {
    testing::make_tokenizer_fixture("xlmr", dir.path() / "xlmr");
    testing::make_tokenizer_fixture("wordpiece", dir.path() / "wordpiece");
    unigram = load_tokenizer(TokenizerKind::kXlmrUnigram, dir.path() / "xlmr");
    wordpiece = load_tokenizer(TokenizerKind::kBertWordPiece, dir.path() / "wordpiece");
  }
};

const Tokenizers& tokenizers() {
  static const Tokenizers loaded;
  return loaded;
}

void fuzz_model_tokenizers(std::string_view text, std::size_t max_length) {
  for (const Tokenizer* tokenizer : {tokenizers().unigram.get(), tokenizers().wordpiece.get()}) {
    auto ids = tokenizer->encode(text, max_length);
    require(ids.size() >= 2 && ids.size() <= max_length, "encode keeps the specials within max_length");
  }
}

void fuzz_keywords(std::string_view text) {
  static testing::KeywordTable table;
  for (const WordToken& token : word_tokens(text))
    require(token.begin < token.end && token.end <= text.size(), "word offsets lie within the text");
  table.hold(text);
  std::string any = any_term_query(query_terms(text));
  if (!any.empty()) require(table.matches(any) == 1, "any_term_query finds the text it came from");
  std::string phrase = phrase_prefix_query(text);
  if (!phrase.empty()) require(table.matches(phrase) == 1, "phrase_prefix_query finds the text it came from");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tokenizers();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t max_length = 2 + std::size_t{data[0]} * 2;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  fuzz_model_tokenizers(text, max_length);
  fuzz_keywords(text);
  return 0;
}
