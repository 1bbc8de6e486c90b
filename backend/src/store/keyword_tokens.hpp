// Words for the keyword index: ICU word breaks (dictionary segmentation for Chinese and Japanese,
// Unicode rules elsewhere), each word NFKC-normalised and case-folded. The same rules cut the
// stored chunk texts (as the SQLite full-text tokenizer "carrel_words") and the queries, so that a
// query word meets its stored form.
//
// Thread-safe: every thread uses its own break iterator. Failures of ICU throw std::runtime_error.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace carrel {

inline constexpr const char* kKeywordTokenizer = "carrel_words";

struct WordToken {
  std::string word;   // normalised and case-folded
  std::size_t begin;  // byte offsets of the word in the input
  std::size_t end;
};

// The words of `text` in order; spaces, punctuation and symbols are not words.
std::vector<WordToken> word_tokens(std::string_view text);

// A keyword search looks up at most this many words of a question.
inline constexpr std::size_t kMaxQueryTerms = 64;

// The distinct words of a question that carry meaning for a keyword search: stop words of English
// and Chinese and one-letter Latin words are left out. In order of first appearance, the first
// kMaxQueryTerms of them.
std::vector<std::string> query_terms(std::string_view text);

// The full-text query that matches any of `terms` (each quoted as a whole word).
std::string any_term_query(const std::vector<std::string>& terms);

// The full-text query for a phrase: its words in a row, the last one also as a prefix.
// Empty when the phrase holds no word.
std::string phrase_prefix_query(std::string_view phrase);

// Registers the tokenizer "carrel_words" on a connection (needed by every connection that writes
// to or queries a table using it). Throws std::runtime_error when SQLite lacks FTS5.
void register_keyword_tokenizer(sqlite3* db);

}  // namespace carrel
