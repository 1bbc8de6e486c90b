// What search keeps in the database beside the chunks: the window vectors of every chunk (table
// chunk_windows, with each window's span in the chunk's text) and the keyword index over chunk
// texts (full-text table chunk_words, ranked by BM25). A chunk row records whether it has both
// (columns window_count and in_keyword_index), so that chunks stored before these existed, or
// written by another program, are found and indexed later.
//
// Each operation runs in one transaction on its own connection, like the repository's; all are
// safe from any thread. Failures throw DatabaseError.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "repository.hpp"

namespace carrel {

namespace db {
class Connection;
}

// A connection kept open on the library database to see whether other connections changed it.
// One thread at a time.
class DatabaseWatch {
 public:
  DatabaseWatch();  // Throws DatabaseError.
  ~DatabaseWatch();
  DatabaseWatch(const DatabaseWatch&) = delete;
  DatabaseWatch& operator=(const DatabaseWatch&) = delete;

  // A number that changes whenever another connection commits a change to the database.
  long long database_version();

 private:
  std::unique_ptr<db::Connection> connection_;
};

// A chunk that lacks its keyword entry or its windows.
struct UnindexedChunk {
  long long id = 0;
  std::string text;
  bool needs_words = false;
  bool needs_windows = false;
};

struct StoredWindow {
  long long start = 0, end = 0;  // code points of the chunk's text
  std::string embedding;         // window_blob bytes
};

struct ChunkIndexUpdate {
  long long chunk_id = 0;
  bool add_words = false;
  std::vector<StoredWindow> windows;  // empty: leave the windows as they are
};

struct IndexCounts {
  long long chunks = 0;
  long long with_words = 0;
  long long with_windows = 0;
};

// Up to `limit` chunks with an id below `before_id` that need indexing, newest (highest id) first.
std::vector<UnindexedChunk> unindexed_chunks(long long before_id, std::size_t limit);
// Stores the updates in one transaction; a chunk deleted meanwhile is skipped.
void store_chunk_index(const std::vector<ChunkIndexUpdate>& updates);
IndexCounts index_counts();

// ---- Reading for the in-memory index ----

struct ChunkEntry {
  long long id = 0;
  std::string reference_id;
  long long chunk_index = 0;
  long long window_count = 0;
  bool in_keyword_index = false;
};

// One consistent read of the library's search data: every reference (the fields filters and
// answers use: id, title, authors, year, journal, keywords, category), every chunk (of a stored
// reference), then the vectors of the chunks for which `on_chunk` answered true. `on_vectors`
// receives, per chunk, either its window blobs in order (window_blob form) or, for a chunk without
// windows, its own embedding (embedding_to_blob form) with `own_embedding` set.
struct SearchSnapshotReader {
  std::function<void(ReferenceRecord&&)> on_reference;
  std::function<bool(const ChunkEntry&)> on_chunk;
  std::function<void(long long chunk_id, std::vector<std::string>&& blobs, bool own_embedding)> on_vectors;
};
void read_search_snapshot(const SearchSnapshotReader& reader);

// The texts of the given chunks (ids that no longer exist are absent).
std::unordered_map<long long, std::string> chunk_texts(const std::vector<long long>& ids);

// What a search answers of one of its hits: the chunk's text, its stored pages (chunk_pages_text
// form) and the span of one of its windows (code points of the text), when that window is stored.
struct HitChunk {
  std::string text;
  std::string pages;
  std::optional<std::pair<long long, long long>> window;
};
// For each (chunk id, window index; -1 for none) pair; ids that no longer exist are absent.
std::unordered_map<long long, HitChunk> hit_chunks(const std::vector<std::pair<long long, long long>>& chunk_windows);

// ---- Keyword index ----

struct KeywordHit {
  long long chunk_id = 0;
  double bm25 = 0;  // lower is better, as SQLite reports it
};
// The best `limit` chunks for a full-text query, best first. An empty query matches nothing.
std::vector<KeywordHit> keyword_hits(const std::string& match, std::size_t limit);
// Every chunk that matches a full-text query.
std::vector<long long> keyword_matches(const std::string& match);
// How many chunks hold each word (words absent from the index count 0).
std::unordered_map<std::string, long long> word_chunk_counts(const std::vector<std::string>& words);

}  // namespace carrel
