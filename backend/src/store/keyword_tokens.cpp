// ICU word breaks over UTF-8 text (UText keeps the offsets in bytes, as SQLite wants them), one
// break iterator per thread, and the SQLite full-text tokenizer built on them.
#include "keyword_tokens.hpp"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <algorithm>
#include <memory>
#include <set>
#include <stdexcept>

namespace carrel {
namespace {

// Longer "words" (long numbers, encoded data) never help a search and bloat the index.
constexpr std::size_t kMaxWordBytes = 64;

void check(UErrorCode status, const char* what) {
  if (U_FAILURE(status)) throw std::runtime_error(std::string(what) + ": " + u_errorName(status));
}

icu::BreakIterator& word_breaker() {
  thread_local std::unique_ptr<icu::BreakIterator> breaker = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> b(icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
    check(status, "cannot create the word break iterator");
    return b;
  }();
  return *breaker;
}

const icu::Normalizer2& folding() {
  static const icu::Normalizer2* n = [] {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* instance = icu::Normalizer2::getNFKCCasefoldInstance(status);
    check(status, "cannot load the NFKC case folding");
    return instance;
  }();
  return *n;
}

std::string fold(std::string_view word) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString folded = folding().normalize(
      icu::UnicodeString::fromUTF8(icu::StringPiece(word.data(), static_cast<int32_t>(word.size()))), status);
  check(status, "cannot normalise a word");
  std::string out;
  folded.toUTF8String(out);
  return out;
}

// Words too common in questions and articles to tell passages apart.
const std::set<std::string, std::less<>>& stop_words() {
  static const std::set<std::string, std::less<>> kWords = {
      "a",      "about",   "after", "all",     "also", "an",    "and",    "any",   "are",   "as",    "at",    "be",
      "been",   "before",  "being", "between", "both", "but",   "by",     "can",   "could", "did",   "do",    "does",
      "during", "each",    "for",   "from",    "had",  "has",   "have",   "how",   "if",    "in",    "into",  "is",
      "it",     "its",     "may",   "more",    "most", "no",    "not",    "of",    "on",    "or",    "other", "our",
      "out",    "over",    "than",  "that",    "the",  "their", "them",   "then",  "there", "these", "they",  "this",
      "those",  "through", "to",    "under",   "up",   "was",   "we",     "were",  "what",  "when",  "where", "which",
      "while",  "who",     "whom",  "why",     "will", "with",  "within", "would", "you",   "your",  "的",    "了",
      "是",     "在",      "和",    "與",      "及",   "或",    "有",     "為",    "什麼",  "哪些",  "哪個",  "如何",
      "嗎",     "呢",      "是否",  "多少",    "怎麼", "這",    "那",     "中",    "對",    "於",    "以",    "被",
      "而",     "其",      "之",    "也",      "都",   "就"};
  return kWords;
}

bool is_single_latin_letter(const std::string& word) {
  return word.size() == 1 && ((word[0] >= 'a' && word[0] <= 'z'));
}

// ---- The SQLite tokenizer ----------------------------------------------------------------------

int create_tokenizer(void*, const char**, int, Fts5Tokenizer** out) {
  static int instance = 0;  // the tokenizer keeps no state of its own
  *out = reinterpret_cast<Fts5Tokenizer*>(&instance);
  return SQLITE_OK;
}

void delete_tokenizer(Fts5Tokenizer*) {}

int tokenize(Fts5Tokenizer*, void* context, int, const char* text, int length,
             int (*emit)(void*, int, const char*, int, int, int)) {
  try {
    for (const WordToken& t : word_tokens(std::string_view(text, static_cast<std::size_t>(length)))) {
      int rc = emit(context, 0, t.word.data(), static_cast<int>(t.word.size()), static_cast<int>(t.begin),
                    static_cast<int>(t.end));
      if (rc != SQLITE_OK) return rc;
    }
    return SQLITE_OK;
  } catch (const std::exception&) {
    return SQLITE_ERROR;
  }
}

fts5_api* fts5_of(sqlite3* db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &statement, nullptr) == SQLITE_OK) {
    sqlite3_bind_pointer(statement, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
    sqlite3_step(statement);
  }
  sqlite3_finalize(statement);
  return api;
}

// A word as a full-text string: in double quotes, a double quote inside written twice (a word
// may hold one, as Hebrew abbreviations do).
std::string quoted(const std::string& word) {
  std::string out = "\"";
  for (char c : word) out.append(c == '"' ? 2 : 1, c);
  return out + "\"";
}

bool is_ascii_alphanumeric(std::string_view word) {
  return std::all_of(word.begin(), word.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

// Byte spans of the words of `text`; spaces, punctuation and symbols are not words.
std::vector<std::pair<std::size_t, std::size_t>> word_spans(std::string_view text) {
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  if (text.empty()) return spans;
  UErrorCode status = U_ZERO_ERROR;
  UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  std::unique_ptr<UText, decltype(&utext_close)> owner(utext, &utext_close);
  check(status, "cannot read text for word breaks");
  icu::BreakIterator& breaker = word_breaker();
  breaker.setText(utext, status);
  check(status, "cannot read text for word breaks");
  int32_t begin = breaker.first();
  for (int32_t end = breaker.next(); end != icu::BreakIterator::DONE; begin = end, end = breaker.next()) {
    if (breaker.getRuleStatus() < UBRK_WORD_NONE_LIMIT) continue;  // spaces, punctuation, symbols
    spans.emplace_back(static_cast<std::size_t>(begin), static_cast<std::size_t>(end));
  }
  return spans;
}

}  // namespace

std::vector<WordToken> word_tokens(std::string_view text) {
  std::vector<WordToken> tokens;
  for (const auto& [b, e] : word_spans(text)) {
    if (e - b > kMaxWordBytes) continue;
    std::string word = fold(text.substr(b, e - b));
    // Queries quote these words and SQLite cuts them again with the same rules, so a folded word
    // that cuts differently ("ŀ" folds to "l·", which cuts to "l") is stored as its own cuts, and a
    // word that folding makes longer than the limit is dropped as it would be when cut again.
    if (is_ascii_alphanumeric(word)) {
      tokens.push_back({std::move(word), b, e});
      continue;
    }
    for (const auto& [wb, we] : word_spans(word))
      if (we - wb <= kMaxWordBytes) tokens.push_back({word.substr(wb, we - wb), b, e});
  }
  return tokens;
}

std::vector<std::string> query_terms(std::string_view text) {
  std::vector<std::string> terms;
  std::set<std::string, std::less<>> seen;
  for (WordToken& t : word_tokens(text)) {
    if (stop_words().contains(t.word) || is_single_latin_letter(t.word)) continue;
    if (seen.insert(t.word).second) terms.push_back(std::move(t.word));
    if (terms.size() == kMaxQueryTerms) break;
  }
  return terms;
}

std::string any_term_query(const std::vector<std::string>& terms) {
  std::string query;
  for (const auto& term : terms) query += (query.empty() ? "" : " OR ") + quoted(term);
  return query;
}

std::string phrase_prefix_query(std::string_view phrase) {
  std::vector<WordToken> words = word_tokens(phrase);
  if (words.empty()) return {};
  std::string query;
  for (const WordToken& w : words) query += (query.empty() ? "" : " + ") + quoted(w.word);
  return query + " *";
}

void register_keyword_tokenizer(sqlite3* db) {
  fts5_api* api = fts5_of(db);
  if (!api) throw std::runtime_error("this SQLite has no full-text search (FTS5)");
  fts5_tokenizer tokenizer{create_tokenizer, delete_tokenizer, tokenize};
  if (api->xCreateTokenizer(api, kKeywordTokenizer, nullptr, &tokenizer, nullptr) != SQLITE_OK)
    throw std::runtime_error(std::string("cannot register the tokenizer ") + kKeywordTokenizer);
}

}  // namespace carrel
