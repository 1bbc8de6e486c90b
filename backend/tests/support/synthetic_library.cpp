// Synthetic library writer: plain SQL over one connection with the keyword tokenizer registered.
#include "synthetic_library.hpp"

#include <sqlite3.h>

#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>

#include "chunk_windows.hpp"
#include "data_dir.hpp"
#include "embeddings.hpp"
#include "keyword_tokens.hpp"
#include "repository.hpp"

namespace carrel::testing {
namespace {

// Words of medical prose first (they take the frequent ranks), then made-up words for the tail.
std::vector<std::string> vocabulary() {
  // The 52 listed words hold ranks 0 to 51. Made-up words then fill the list up to 30,000 entries.
  std::vector<std::string> words = {
      "the",      "of",      "and",      "in",          "patients", "with",      "to",       "a",
      "was",      "were",    "for",      "treatment",   "study",    "group",     "trial",    "randomised",
      "placebo",  "outcome", "primary",  "secondary",   "analysis", "mortality", "adults",   "children",
      "dose",     "risk",    "ratio",    "confidence",  "interval", "hazard",    "cohort",   "follow",
      "months",   "years",   "baseline", "significant", "reduced",  "increased", "clinical", "care",
      "hospital", "therapy", "blood",    "pressure",    "glucose",  "insulin",   "aspirin",  "older",
      "lower",    "higher",  "events",   "infection"};
  const char* syllables[] = {"ka", "lo", "mi", "ne", "su",  "ta",  "vi", "ro",
                             "pe", "du", "zo", "ha", "gri", "sta", "mol"};
  for (int i = 0; words.size() < 30000; ++i) {
    std::string w;
    // Each made-up word spells `i` in base 15, lowest digit first, one syllable per digit. For
    // example, i = 16 gives "lo"+"lo", then the suffix "n" makes "lolon", and i = 0 gives "kan".
    for (int n = i;; n /= 15) {
      w += syllables[n % 15];
      if (n < 15) break;
    }
    words.push_back(w + "n");
  }
  return words;
}

// Owns one SQLite connection and registers the keyword tokenizer on it before any statement runs;
// failures throw with SQLite's message.
class Db {
 public:
  explicit Db(const std::filesystem::path& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("cannot open " + path.string());
    register_keyword_tokenizer(db_);
  }
  ~Db() { sqlite3_close(db_); }
  void exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db_));
  }
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db_));
    return s;
  }
  // Only for statements that return no rows. The reset lets the same prepared statement be bound
  // and run again for the next row.
  void step(sqlite3_stmt* s) {
    if (sqlite3_step(s) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
    sqlite3_reset(s);
  }
  sqlite3* get() { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// SQLITE_TRANSIENT makes SQLite copy the bytes, so temporaries such as the concatenated title can
// be bound.
void bind_text(sqlite3_stmt* s, int i, const std::string& v) {
  sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}
void bind_blob(sqlite3_stmt* s, int i, const std::string& v) {
  sqlite3_bind_blob(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}

}  // namespace

// Rebuilds the whole list on each call; at() throws std::out_of_range for ranks of 30,000 and up.
std::string synthetic_word(std::size_t rank) { return vocabulary().at(rank); }

void write_synthetic_library(const std::filesystem::path& data_dir, const SyntheticLibrary& shape,
                             std::vector<float>* vectors) {
  // The data directory is set before init_db and database_path() are called.
  set_data_directory(data_dir);
  init_db();
  const std::vector<std::string> words = vocabulary();
  // Zipf ranks by inverse transform over the cumulative weights 1/r.
  std::vector<double> cumulative(words.size());
  double total = 0;
  // cumulative[r] is the sum of 1/1 … 1/(r+1): 1, 1.5, 1.83… The total is about 10.9. A uniform
  // draw u is mapped by lower_bound to the first rank whose sum reaches u. For example, u = 1.2
  // picks rank 1 ("of"), so rank 0 comes up about 1 time in 10.9.
  for (std::size_t r = 0; r < words.size(); ++r) cumulative[r] = total += 1.0 / static_cast<double>(r + 1);
  // A fixed seed makes every run write the same library.
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> uniform(0, total);
  std::normal_distribution<float> normal;
  auto word = [&] {
    return words[std::lower_bound(cumulative.begin(), cumulative.end(), uniform(rng)) - cumulative.begin()];
  };

  Db db(database_path());
  // Every row goes into one transaction, committed at the end.
  db.exec("BEGIN");
  sqlite3_stmt* ref = db.prepare(R"(INSERT INTO "references" (id, title, authors, year, journal, keywords,
      study_type_category, pdf_path, fulltext_path, created_at) VALUES (?1, ?2, ?3, ?4, 'Bench Journal', ?5, ?6,
      '/nowhere/a.pdf', '/nowhere/fulltext.txt', ?7))");
  sqlite3_stmt* chunk = db.prepare(
      "INSERT INTO chunks (reference_id, chunk_index, text, embedding, window_count, "
      "in_keyword_index) VALUES (?1, ?2, ?3, ?4, ?5, 1)");
  sqlite3_stmt* words_entry = db.prepare("INSERT INTO chunk_words (rowid, text) VALUES (?1, ?2)");
  sqlite3_stmt* window = db.prepare(
      "INSERT INTO chunk_windows (chunk_id, window_index, char_start, char_end, "
      "embedding) VALUES (?1, ?2, ?3, ?4, ?5)");
  const char* categories[] = {"rct", "cohort", "meta_analysis", "other", "case_report"};
  for (std::size_t r = 0; r < shape.references; ++r) {
    const std::string id = "ref" + std::to_string(100000 + r);
    char created[32];
    // Timestamps derive from r. For example, r = 13 gives "2024-02-14T13:13:00+00:00".
    std::snprintf(created, sizeof created, "2024-%02zu-%02zuT%02zu:%02zu:00+00:00", 1 + r % 12, 1 + r % 28, r % 24,
                  r % 60);
    bind_text(ref, 1, id);
    bind_text(ref, 2, "Outcomes of " + word() + " " + word() + " in adults");
    bind_text(ref, 3,
              "[\"Author " + std::to_string(rng() % 800) + "\", \"Author " + std::to_string(rng() % 800) + "\"]");
    // Years run 1990 to 2024.
    sqlite3_bind_int(ref, 4, 1990 + static_cast<int>(rng() % 35));
    bind_text(ref, 5, "[\"kw" + std::to_string(rng() % 300) + "\"]");
    bind_text(ref, 6, categories[r % 5]);
    bind_text(ref, 7, created);
    db.step(ref);
    for (std::size_t c = 0; c < shape.chunks_per_reference; ++c) {
      std::string text;
      // About one word in 15 ends a sentence. The text is then cut to exactly 3,200 bytes, which
      // may split the last word; the words are ASCII, so no character is split.
      while (text.size() < 3200) {
        text += word();
        text += (rng() % 15 == 0) ? ". " : " ";
      }
      text.resize(3200);
      std::vector<std::string> blobs;
      for (std::size_t w = 0; w < shape.windows_per_chunk; ++w) {
        Vector v(shape.dimension);
        for (float& x : v) x = normal(rng);
        blobs.push_back(window_blob(v));
        if (vectors) {
          // Decodes the stored form rather than keeping `v`, so `vectors` receives the quantised
          // values. The first four bytes of the blob are read as the scale, and each int8 code is
          // multiplied by it.
          const WindowCode code = window_code(std::string_view(blobs.back()));
          float scale;
          std::memcpy(&scale, blobs.back().data(), 4);
          for (int8_t q : code.codes) vectors->push_back(scale * static_cast<float>(q));
        }
      }
      bind_text(chunk, 1, id);
      sqlite3_bind_int64(chunk, 2, static_cast<long long>(c));
      bind_text(chunk, 3, text);
      // Every chunk gets the same constant embedding of 0.5s.
      bind_blob(chunk, 4, embedding_to_blob(Vector(shape.dimension, 0.5f)));
      sqlite3_bind_int64(chunk, 5, static_cast<long long>(shape.windows_per_chunk));
      db.step(chunk);
      // The new chunk's rowid becomes the rowid of its keyword entry and the chunk_id of its
      // windows.
      const long long chunk_id = sqlite3_last_insert_rowid(db.get());
      sqlite3_bind_int64(words_entry, 1, chunk_id);
      bind_text(words_entry, 2, text);
      db.step(words_entry);
      for (std::size_t w = 0; w < blobs.size(); ++w) {
        // Integer division: with 7 windows the span is 457, so the windows cover [0, 457) … [2742,
        // 3199).
        const auto span = static_cast<long long>(3200 / shape.windows_per_chunk);
        sqlite3_bind_int64(window, 1, chunk_id);
        sqlite3_bind_int64(window, 2, static_cast<long long>(w));
        sqlite3_bind_int64(window, 3, static_cast<long long>(w) * span);
        sqlite3_bind_int64(window, 4, static_cast<long long>(w + 1) * span);
        bind_blob(window, 5, blobs[w]);
        db.step(window);
      }
    }
  }
  // Statements are finalised before COMMIT.
  for (sqlite3_stmt* s : {ref, chunk, words_entry, window}) sqlite3_finalize(s);
  db.exec("COMMIT");
}

}  // namespace carrel::testing
