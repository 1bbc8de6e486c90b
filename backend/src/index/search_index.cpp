// The in-memory index, its sync with the database and the background build of missing keyword
// entries and windows.
#include "search_index.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <unordered_map>

#include "chunk_windows.hpp"
#include "data_dir.hpp"
#include "log.hpp"
#include "runtime.hpp"
#include "search_store.hpp"
#include "text.hpp"

namespace carrel {
namespace {
namespace fs = std::filesystem;

// Chunks per committed batch of the background build: keyword entries need no model and go fast;
// windows are embedded a few chunks at a time so that a kill loses little.
constexpr std::size_t kWordBatch = 256, kWindowBatch = 16;
constexpr auto kRetryAfterFailure = std::chrono::seconds(30);

// Identifies the database file, so that a file replaced under the same name is read afresh.
std::string file_identity(const fs::path& path) {
#ifndef _WIN32
  struct stat st {};
  if (stat(path.c_str(), &st) == 0)
    return path.string() + "#" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
#endif
  return path.string();
}

// Never destroyed: the background thread may still use it at exit.
struct IndexState {
  std::shared_mutex lock;  // the data: shared by searches, taken alone to sync
  SearchIndexData data;
  bool loaded = false;
  std::string data_identity;  // the database file the data was read from

  std::mutex check_lock;  // the watch connection and what it last saw
  std::string identity;
  std::unique_ptr<DatabaseWatch> watch;
  long long seen_version = -1;
  bool stale = true;

  std::mutex status_lock;
  SearchIndexStatus status{"ready", 0, 0, ""};

  std::mutex wake_lock;
  std::condition_variable wake;
  bool work_waiting = false;

  void set_status(const std::string& name, long long done, long long total, const std::string& error) {
    std::lock_guard guard(status_lock);
    status = {name, done, total, error};
  }
  void set_progress(long long done, long long total) {
    std::lock_guard guard(status_lock);
    status.done = done;
    status.total = total;
  }
  void wake_builder() {
    {
      std::lock_guard guard(wake_lock);
      work_waiting = true;
    }
    wake.notify_all();
  }
};

IndexState& state() {
  static auto* s = new IndexState;
  return *s;
}

// True when the database changed since the index last read it (or it never did); then the
// version and file seen now are what the coming sync will stand for.
bool needs_sync(IndexState& s, long long& version, std::string& identity_now) {
  std::lock_guard guard(s.check_lock);
  const std::string identity = file_identity(database_path());
  if (identity != s.identity || !s.watch) {
    s.watch.reset();
    s.watch = std::make_unique<DatabaseWatch>();
    s.identity = identity;
    s.stale = true;
  }
  version = s.watch->database_version();
  identity_now = s.identity;
  return s.stale || version != s.seen_version;
}

void mark_synced(IndexState& s, long long version) {
  std::lock_guard guard(s.check_lock);
  s.seen_version = version;
  s.stale = false;
}

std::vector<std::string> lowered(const std::vector<std::string>& values) {
  std::vector<std::string> out;
  out.reserve(values.size());
  for (const auto& v : values) out.push_back(text::lower(v));
  return out;
}

// Reads the references and chunk list again, and the vectors of the chunks that are new or whose
// windows changed; the others keep their vectors. Caller holds the data alone.
void refresh(IndexState& s, const std::string& identity) {
  if (s.data_identity != identity) {
    s.data = {};
    s.loaded = false;
    s.data_identity = identity;
  }
  SearchIndexData next;
  std::unordered_map<std::string, std::uint32_t> reference_slot;
  std::unordered_map<long long, std::size_t>& chunk_slot = next.chunk_slot;
  bool missing_index = false;
  long long wanted = 0, loaded = 0;
  const bool first_load = !s.loaded;

  SearchSnapshotReader reader;
  reader.on_reference = [&](ReferenceRecord&& f) {
    IndexedReference r;
    r.id = std::move(f.id);
    r.title = std::move(f.title);
    r.authors_lower = lowered(f.authors);
    r.authors = std::move(f.authors);
    r.year = f.year;
    r.journal = std::move(f.journal);
    r.keywords_lower = lowered(f.keywords);
    r.category = std::move(f.study_type_category);
    reference_slot.emplace(r.id, static_cast<std::uint32_t>(next.references.size()));
    next.references.push_back(std::move(r));
  };
  reader.on_chunk = [&](const ChunkEntry& e) {
    auto ref = reference_slot.find(e.reference_id);
    if (ref == reference_slot.end()) return false;
    IndexedChunk c;
    c.id = e.id;
    c.reference = ref->second;
    c.chunk_index = e.chunk_index;
    c.window_count = e.window_count;
    missing_index = missing_index || e.window_count == 0 || !e.in_keyword_index;
    bool keep = false;
    if (auto old = s.data.chunk_slot.find(e.id); s.loaded && old != s.data.chunk_slot.end()) {
      IndexedChunk& before = s.data.chunks[old->second];
      if (before.window_count == e.window_count) {
        c.codes = std::move(before.codes);
        c.inverse_norms = std::move(before.inverse_norms);
        keep = true;
      }
    }
    chunk_slot.emplace(c.id, next.chunks.size());
    next.chunks.push_back(std::move(c));
    if (!keep) ++wanted;
    return !keep;
  };
  reader.on_vectors = [&](long long chunk_id, std::vector<std::string>&& blobs, bool own_embedding) {
    auto slot = chunk_slot.find(chunk_id);
    if (slot == chunk_slot.end()) return;
    IndexedChunk& c = next.chunks[slot->second];
    for (const std::string& blob : blobs) {
      if (blob.empty()) continue;  // stored without a vector: found by its words until its windows are built
      WindowCode code = own_embedding ? window_code(embedding_from_blob(blob)) : window_code(std::string_view(blob));
      if (c.codes.empty()) c.codes.reserve(blobs.size() * code.codes.size());
      c.codes.insert(c.codes.end(), code.codes.begin(), code.codes.end());
      c.inverse_norms.push_back(code.inverse_norm);
    }
    if (first_load && ++loaded % 1024 == 0) s.set_progress(loaded, wanted);
  };

  try {
    read_search_snapshot(reader);
  } catch (...) {
    // Vectors may have moved out of the old data: start from nothing at the next use.
    s.data = {};
    s.loaded = false;
    throw;
  }
  s.data = std::move(next);
  s.loaded = true;
  if (missing_index) s.wake_builder();
}

void sync(IndexState& s) {
  long long version = 0;
  std::string identity;
  if (!needs_sync(s, version, identity)) return;
  std::unique_lock alone(s.lock);
  if (!needs_sync(s, version, identity)) return;  // another thread synced meanwhile
  refresh(s, identity);
  mark_synced(s, version);
}

void report_build_progress(IndexState& s) {
  IndexCounts counts = index_counts();
  s.set_progress(counts.with_windows, counts.chunks);
}

// Loads the index, then keeps building what is missing whenever a sync finds some.
void index_thread() {
  IndexState& s = state();
  name_this_thread("carrel-search-index");
  s.set_status("loading", 0, 0, "");
  while (true) {
    try {
      with_search_index([](const SearchIndexData&) {});
      const IndexCounts counts = index_counts();
      if (counts.with_words < counts.chunks || counts.with_windows < counts.chunks) {
        s.set_status("building", counts.with_windows, counts.chunks, "");
        sidecar_log("search index: building keyword entries and windows for " +
                    std::to_string(counts.chunks - counts.with_windows) + " chunks");
        build_missing_index();
        sidecar_log("search index: built");
      }
      s.set_status("ready", 0, 0, "");
      std::unique_lock guard(s.wake_lock);
      s.wake.wait(guard, [&] { return s.work_waiting; });
      s.work_waiting = false;
    } catch (const std::exception& e) {
      {
        std::lock_guard guard(s.status_lock);
        s.status.status = "building";
        s.status.error = e.what();
      }
      sidecar_log(std::string("search index: building is held up: ") + e.what());
      std::unique_lock guard(s.wake_lock);
      s.wake.wait_for(guard, kRetryAfterFailure, [&] { return s.work_waiting; });
      s.work_waiting = false;
    }
  }
}

}  // namespace

void with_search_index(const std::function<void(const SearchIndexData&)>& use) {
  IndexState& s = state();
  sync(s);
  std::shared_lock reading(s.lock);
  use(s.data);
}

SearchIndexStatus search_index_status() {
  IndexState& s = state();
  std::lock_guard guard(s.status_lock);
  return s.status;
}

void start_search_index() { std::thread(index_thread).detach(); }

void wake_search_index_builder() { state().wake_builder(); }

void build_missing_index() {
  IndexState& s = state();
  // Keyword entries first: they need no model, so keyword search covers the whole library soon.
  // Newest chunks first, so that what was just imported is found by meaning soonest.
  constexpr long long kNewest = std::numeric_limits<long long>::max();
  for (long long before = kNewest;;) {
    std::vector<UnindexedChunk> batch = unindexed_chunks(before, kWordBatch);
    if (batch.empty()) break;
    std::vector<ChunkIndexUpdate> updates;
    for (const UnindexedChunk& c : batch) {
      if (c.needs_words) updates.push_back({c.id, true, {}});
    }
    if (!updates.empty()) store_chunk_index(updates);
    before = batch.back().id;
  }
  for (long long before = kNewest;;) {
    std::vector<UnindexedChunk> batch = unindexed_chunks(before, kWindowBatch);
    if (batch.empty()) break;
    std::vector<std::string> texts;
    for (const UnindexedChunk& c : batch) {
      if (c.needs_windows) texts.push_back(c.text);
    }
    std::vector<ChunkWindows> embedded = embed_chunk_windows(texts);
    std::vector<ChunkIndexUpdate> updates;
    std::size_t next = 0;
    for (const UnindexedChunk& c : batch) {
      ChunkIndexUpdate u{c.id, true, {}};
      if (c.needs_windows) {
        const ChunkWindows& e = embedded[next++];
        for (std::size_t w = 0; w < e.windows.size(); ++w)
          u.windows.push_back({e.windows[w].start, e.windows[w].end, window_blob(e.vectors[w])});
      }
      updates.push_back(std::move(u));
    }
    store_chunk_index(updates);
    before = batch.back().id;
    report_build_progress(s);
  }
}

}  // namespace carrel
