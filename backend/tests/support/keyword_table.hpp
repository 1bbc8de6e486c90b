// An in-memory SQLite database with one full-text table over the keyword tokenizer
// "carrel_words", for checking that the keyword queries find the texts they came from.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>
#include <string_view>

namespace carrel::testing {

class KeywordTable {
 public:
  // Throws std::runtime_error when the database or the table cannot be made.
  KeywordTable();

  // Makes `text` the table's only row; throws std::runtime_error with SQLite's message on failure.
  void hold(std::string_view text);
  // The number of rows a full-text query matches, or -1 when SQLite refuses the query.
  int matches(const std::string& query);

 private:
  // Runs `sql` with `value` bound to ?1 when it has a parameter: the number of rows it gives, or
  // -1 when SQLite refuses it.
  int rows(const char* sql, std::string_view value);

  std::unique_ptr<sqlite3, int (*)(sqlite3*)> db_{nullptr, &sqlite3_close};
};

}  // namespace carrel::testing
