// Window vectors and the keyword index in SQLite, and the reads that fill the in-memory index.
#include "search_store.hpp"

#include <set>

#include "reference_rows.hpp"
#include "schema.hpp"
#include "sqlite_db.hpp"

namespace carrel {
using db::Connection;
using db::Statement;
using db::transaction;

// Called from migration 1, so every statement here must be harmless on a file that already has
// these columns and tables. chunk_windows rows go with their chunk through the cascade.
// chunk_words is an external-content full-text table over chunks: its rowid is the chunk id and it
// keeps only the index, filled row by row in store_chunk_index.
void declare_search_tables(Connection& c) {
  // A default of 0 makes rows stored before these columns existed read as lacking both keyword
  // entry and windows, so unindexed_chunks finds them.
  for (const char* column : {"window_count", "in_keyword_index"})
    add_column_if_missing(c, "chunks", column, "INTEGER NOT NULL DEFAULT 0");
  c.exec(R"(CREATE TABLE IF NOT EXISTS chunk_windows (
    chunk_id INTEGER NOT NULL REFERENCES chunks(id) ON DELETE CASCADE,
    window_index INTEGER NOT NULL,
    char_start INTEGER NOT NULL,
    char_end INTEGER NOT NULL,
    embedding BLOB NOT NULL,
    PRIMARY KEY (chunk_id, window_index)) WITHOUT ROWID)");
  const std::string words_table = std::string(
                                      "CREATE VIRTUAL TABLE IF NOT EXISTS chunk_words USING fts5(text, "
                                      "content='chunks', content_rowid='id', tokenize='") +
                                  kKeywordTokenizer + "')";
  c.exec(words_table.c_str());
  // The "row" form gives one row per term, whose doc column is the number of chunks holding it;
  // word_chunk_counts reads it.
  c.exec("CREATE VIRTUAL TABLE IF NOT EXISTS chunk_words_vocabulary USING fts5vocab(chunk_words, row)");
}

// The connection lives as long as the object because data_version values can only be compared
// between reads on the same connection.
DatabaseWatch::DatabaseWatch() : connection_(std::make_unique<Connection>()) {}
DatabaseWatch::~DatabaseWatch() = default;

long long DatabaseWatch::database_version() {
  Statement s(*connection_, "PRAGMA data_version");
  s.step();
  return s.integer(0);
}

// Walks the table downward by id. A caller continues by passing the lowest id of the last batch:
// with limit 100, a first batch of ids 900 to 801 means the next call passes 801. The stored 0/1
// columns become the needs_ flags by comparing with 0.
std::vector<UnindexedChunk> unindexed_chunks(long long before_id, std::size_t limit) {
  return transaction(false, [&](Connection& c) {
    Statement s(c,
                "SELECT id, text, in_keyword_index, window_count FROM chunks "
                "WHERE id < ? AND (in_keyword_index = 0 OR window_count = 0) ORDER BY id DESC LIMIT ?");
    s.bind(1, before_id).bind(2, static_cast<long long>(limit));
    std::vector<UnindexedChunk> out;
    while (s.step()) out.push_back({s.integer(0), s.text(1), s.integer(2) == 0, s.integer(3) == 0});
    return out;
  });
}

void store_chunk_index(const std::vector<ChunkIndexUpdate>& updates) {
  transaction(true, [&](Connection& c) {
    Statement text(c, "SELECT text, in_keyword_index FROM chunks WHERE id = ?");
    Statement words(c, "INSERT INTO chunk_words (rowid, text) VALUES (?, ?)");
    Statement mark_words(c, "UPDATE chunks SET in_keyword_index = 1 WHERE id = ?");
    Statement clear(c, "DELETE FROM chunk_windows WHERE chunk_id = ?");
    Statement window(c,
                     "INSERT INTO chunk_windows (chunk_id, window_index, char_start, char_end, embedding) "
                     "VALUES (?, ?, ?, ?, ?)");
    Statement mark_windows(c, "UPDATE chunks SET window_count = ? WHERE id = ?");
    for (const ChunkIndexUpdate& u : updates) {
      // Both columns are read before reset, since reset drops the current row. A chunk deleted
      // meanwhile is skipped with no writes.
      text.bind(1, u.chunk_id);
      const bool exists = text.step();
      const std::string chunk_text = exists ? text.text(0) : std::string();
      const bool has_words = exists && text.integer(1) != 0;
      text.reset();
      if (!exists) continue;
      // The in_keyword_index check keeps a chunk from getting a second full-text row when two
      // updates for it arrive. The external-content table would otherwise index the same text
      // twice.
      if (u.add_words && !has_words) {
        words.bind(1, u.chunk_id).bind(2, chunk_text);
        words.step();
        words.reset();
        mark_words.bind(1, u.chunk_id);
        mark_words.step();
        mark_words.reset();
      }
      // No windows means the stored windows and window_count stay as they are.
      if (u.windows.empty()) continue;
      // Old windows go first, so a shorter new list leaves nothing stale. With 5 old and 3 new
      // windows, indexes 3 and 4 would otherwise remain while window_count said 3.
      clear.bind(1, u.chunk_id);
      clear.step();
      clear.reset();
      for (std::size_t w = 0; w < u.windows.size(); ++w) {
        const StoredWindow& sw = u.windows[w];
        window.bind(1, u.chunk_id).bind(2, static_cast<long long>(w)).bind(3, sw.start).bind(4, sw.end);
        window.bind_blob(5, sw.embedding);
        window.step();
        window.reset();
      }
      // A nonzero window_count takes the chunk out of the unindexed_chunks query.
      mark_windows.bind(1, static_cast<long long>(u.windows.size())).bind(2, u.chunk_id);
      mark_windows.step();
      mark_windows.reset();
    }
  });
}

// Each SUM adds up comparisons that are 1 or 0, counting matching rows. COALESCE turns the NULL of
// an empty table into 0.
IndexCounts index_counts() {
  return transaction(false, [](Connection& c) {
    Statement s(c,
                "SELECT COUNT(*), COALESCE(SUM(in_keyword_index <> 0), 0), COALESCE(SUM(window_count > 0), 0) "
                "FROM chunks");
    s.step();
    return IndexCounts{s.integer(0), s.integer(1), s.integer(2)};
  });
}

void read_search_snapshot(const SearchSnapshotReader& reader) {
  // One read transaction, so references, chunks and vectors all come from the same committed
  // state.
  transaction(false, [&](Connection& c) {
    using enum ReferenceColumn;
    constexpr ReferenceColumn kSearchColumns[] = {id, title, authors, year, journal, keywords, study_type_category};
    Statement refs(c, "SELECT " + reference_column_list(kSearchColumns) + R"( FROM "references" r)");
    while (refs.step()) {
      ReferenceRecord r;
      read_reference_columns(refs, kSearchColumns, 0, r);
      reader.on_reference(std::move(r));
    }
    // The join leaves out chunks whose reference row is gone.
    Statement chunks(c, R"(SELECT c.id, c.reference_id, c.chunk_index, c.window_count, c.in_keyword_index
        FROM chunks c JOIN "references" r ON r.id = c.reference_id)");
    std::vector<long long> wanted;
    // all_wanted chooses between two full ordered scans and a lookup per wanted chunk.
    bool all_wanted = true;
    while (chunks.step()) {
      ChunkEntry entry{chunks.integer(0), chunks.text(1), chunks.integer(2), chunks.integer(3), chunks.integer(4) != 0};
      if (reader.on_chunk(entry))
        wanted.push_back(entry.id);
      else
        all_wanted = false;
    }

    // Window vectors in chunk order, handed over a chunk at a time; then the chunks without any.
    auto read_vectors = [&](Statement& s, bool own_embedding, std::optional<long long> only) {
      // Blobs gather while the chunk id stays the same and are handed over when it changes, with
      // the last group handed over after the loop. Rows (7,a), (7,b), (9,c) give
      // on_vectors(7,[a,b]) and then on_vectors(9,[c]). -1 only marks that no chunk has been read
      // yet.
      long long current = -1;
      std::vector<std::string> blobs;
      if (only) s.bind(1, *only);
      while (s.step()) {
        const long long id = s.integer(0);
        if (id != current && !blobs.empty()) reader.on_vectors(current, std::move(blobs), own_embedding);
        if (id != current) blobs.clear();
        current = id;
        blobs.push_back(s.blob(1));
      }
      if (!blobs.empty()) reader.on_vectors(current, std::move(blobs), own_embedding);
      // Reset lets the per-chunk loop bind the same statement again for the next id.
      s.reset();
    };
    const char* windows_sql =
        "SELECT w.chunk_id, w.embedding FROM chunk_windows w JOIN chunks c ON c.id = w.chunk_id "
        "WHERE c.window_count > 0";
    const char* own_sql = "SELECT id, embedding FROM chunks WHERE window_count = 0";
    if (all_wanted) {
      Statement windows(c, std::string(windows_sql) + " ORDER BY w.chunk_id, w.window_index");
      read_vectors(windows, false, std::nullopt);
      Statement own(c, own_sql);
      read_vectors(own, true, std::nullopt);
      return;
    }
    Statement windows(c, std::string(windows_sql) + " AND w.chunk_id = ? ORDER BY w.window_index");
    Statement own(c, std::string(own_sql) + " AND id = ?");
    // The two queries' window_count conditions exclude each other, so for each id only one of them
    // returns rows.
    for (long long id : wanted) {
      read_vectors(windows, false, id);
      read_vectors(own, true, id);
    }
  });
}

std::unordered_map<long long, std::string> chunk_texts(const std::vector<long long>& ids) {
  return transaction(false, [&](Connection& c) {
    Statement s(c, "SELECT text FROM chunks WHERE id = ?");
    std::unordered_map<long long, std::string> out;
    for (long long id : ids) {
      s.bind(1, id);
      // Ids with no row are left out of the map, not mapped to empty text.
      if (s.step()) out.emplace(id, s.text(0));
      s.reset();
    }
    return out;
  });
}

std::unordered_map<long long, HitChunk> hit_chunks(const std::vector<std::pair<long long, long long>>& chunk_windows) {
  return transaction(false, [&](Connection& c) {
    Statement chunk(c, "SELECT text, pages FROM chunks WHERE id = ?");
    Statement window(c, "SELECT char_start, char_end FROM chunk_windows WHERE chunk_id = ? AND window_index = ?");
    std::unordered_map<long long, HitChunk> out;
    for (const auto& [id, window_index] : chunk_windows) {
      chunk.bind(1, id);
      if (chunk.step()) {
        HitChunk hit{chunk.text(0), chunk.text(1), std::nullopt};
        // A negative window index skips the window read, leaving window empty. So does an index
        // with no stored row.
        window.bind(1, id).bind(2, window_index);
        if (window_index >= 0 && window.step()) hit.window = std::pair(window.integer(0), window.integer(1));
        window.reset();
        out.emplace(id, std::move(hit));
      }
      chunk.reset();
    }
    return out;
  });
}

std::vector<KeywordHit> keyword_hits(const std::string& match, std::size_t limit) {
  // An empty query returns before any connection is opened.
  if (match.empty()) return {};
  return transaction(false, [&](Connection& c) {
    // ORDER BY rank follows FTS5's default BM25 rank, ascending, so the lowest (best) score comes
    // first and LIMIT keeps the best.
    Statement s(c, "SELECT rowid, bm25(chunk_words) FROM chunk_words WHERE chunk_words MATCH ? ORDER BY rank LIMIT ?");
    s.bind(1, match).bind(2, static_cast<long long>(limit));
    std::vector<KeywordHit> out;
    while (s.step()) out.push_back({s.integer(0), s.real(1)});
    return out;
  });
}

std::vector<long long> keyword_matches(const std::string& match) {
  if (match.empty()) return {};
  return transaction(false, [&](Connection& c) {
    // Unranked and unlimited, for when every match is needed, not just the best ones.
    Statement s(c, "SELECT rowid FROM chunk_words WHERE chunk_words MATCH ?");
    s.bind(1, match);
    std::vector<long long> out;
    while (s.step()) out.push_back(s.integer(0));
    return out;
  });
}

std::unordered_map<std::string, long long> word_chunk_counts(const std::vector<std::string>& words) {
  return transaction(false, [&](Connection& c) {
    Statement s(c, "SELECT doc FROM chunk_words_vocabulary WHERE term = ?");
    std::unordered_map<std::string, long long> out;
    for (const auto& word : words) {
      s.bind(1, word);
      // A word with no vocabulary row counts 0. A repeated word in the input ends up as one key.
      out[word] = s.step() ? s.integer(0) : 0;
      s.reset();
    }
    return out;
  });
}

}  // namespace carrel
