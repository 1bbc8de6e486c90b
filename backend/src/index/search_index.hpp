// The in-memory search index: every chunk's window vectors in their compact form (one byte per
// dimension), with the reference fields that filters and answers need, so that a search reads no
// chunk from the database except the texts of the hits it answers.
//
// The index follows the database: before each use it asks SQLite whether anything was committed
// since it last looked (PRAGMA data_version on a connection of its own) and, if so, reads the
// references and the chunk list again and the vectors of new or changed chunks only. Imports,
// deletes, the background build and other programs writing to the file are all seen this way.
// A chunk without windows yet stands in with its own embedding as one window (stored by an older
// version or another program) or, stored by an import without any vector, is found by its words
// alone, until the background build gives it windows.
//
// At start the index is loaded on a background thread, then chunks that lack windows or keyword
// entries are indexed there, newest first, in small committed batches (a kill loses at most one
// batch, and the next start resumes). Its state and progress are reported for the health answer.
//
// Thread-safety: any number of searches read the index at once; loading and syncing take it alone.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "vectors.hpp"

namespace carrel {

struct IndexedReference {
  std::string id;
  std::string title;
  std::vector<std::string> authors;
  std::vector<std::string> authors_lower;
  std::optional<long long> year;
  std::string journal;
  std::vector<std::string> keywords_lower;
  std::string category;  // normalised category key
};

struct IndexedChunk {
  long long id = 0;
  std::uint32_t reference = 0;  // position in SearchIndexData::references
  long long chunk_index = 0;
  long long window_count = 0;        // as stored: 0 means the chunk's own embedding stands in
  std::vector<std::int8_t> codes;    // windows one after another
  std::vector<float> inverse_norms;  // one per window
};

struct SearchIndexData {
  std::vector<IndexedReference> references;
  std::vector<IndexedChunk> chunks;
  std::unordered_map<long long, std::size_t> chunk_slot;  // chunk id to position in `chunks`
};

// Runs `use` on the index brought up to date with the database, holding it for reading. The
// reference passed stays valid only during the call.
void with_search_index(const std::function<void(const SearchIndexData&)>& use);

struct SearchIndexStatus {
  std::string status;  // "loading", "building" or "ready"
  long long done = 0;  // chunks loaded or indexed
  long long total = 0;
  std::string error;  // why building is held up (e.g. the model cannot load), else empty
};
SearchIndexStatus search_index_status();

// The service's start-up hook: loads the index and builds what is missing, on the background
// thread "carrel-search-index"; returns at once.
void start_search_index();

// Tells the background builder that chunks without windows were stored (an import stores its
// chunks with their keyword entries only, and their windows are built here).
void wake_search_index_builder();

// Builds the keyword entries and windows that are missing, newest first, on the calling thread;
// returns when none is missing. Throws on failure (what was committed stays).
void build_missing_index();

}  // namespace carrel
