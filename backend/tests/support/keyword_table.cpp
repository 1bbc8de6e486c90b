// In-memory full-text table over the keyword tokenizer.
#include "keyword_table.hpp"

#include <stdexcept>

#include "keyword_tokens.hpp"

namespace carrel::testing {

// The handle goes to db_ before rc is checked, so even a handle returned by a failed open is
// closed by the deleter. The tokenizer must be registered before CREATE names it.
KeywordTable::KeywordTable() {
  sqlite3* db = nullptr;
  int rc = sqlite3_open(":memory:", &db);
  db_.reset(db);
  if (rc != SQLITE_OK) throw std::runtime_error("cannot open an in-memory database");
  register_keyword_tokenizer(db);
  // CREATE returns no rows, so any result other than 0 (that is, -1) means failure.
  if (rows("CREATE VIRTUAL TABLE words USING fts5(text, tokenize='carrel_words')", "") != 0)
    throw std::runtime_error("cannot create the full-text table");
}

void KeywordTable::hold(std::string_view text) {
  // Deleting first keeps the table at exactly one row, so matches() returns 0, 1 or -1.
  if (rows("DELETE FROM words", "") != 0 || rows("INSERT INTO words(text) VALUES (?1)", text) != 0)
    throw std::runtime_error(std::string("cannot store a text: ") + sqlite3_errmsg(db_.get()));
}

int KeywordTable::matches(const std::string& query) {
  return rows("SELECT rowid FROM words WHERE words MATCH ?1", query);
}

int KeywordTable::rows(const char* sql, std::string_view value) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db_.get(), sql, -1, &statement, nullptr) != SQLITE_OK) return -1;
  std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> owner(statement, &sqlite3_finalize);
  // The explicit length is needed because a string_view need not end in a NUL. SQLITE_TRANSIENT
  // makes SQLite copy the text.
  if (sqlite3_bind_parameter_count(statement) > 0)
    sqlite3_bind_text(statement, 1, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
  int count = 0, rc = SQLITE_ROW;
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) ++count;
  // Stepping stops at the first result that is not a row. Only SQLITE_DONE means the statement ran
  // to the end; an error, such as a malformed MATCH, gives -1.
  return rc == SQLITE_DONE ? count : -1;
}

}  // namespace carrel::testing
