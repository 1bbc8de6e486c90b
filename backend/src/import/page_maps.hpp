// Page maps for references stored before page maps were kept: each stored PDF is read again, its
// per-page text laid over the stored full text (as extracted then, with words broken at line ends
// kept, or as extracted now), and the page map and the pages of its chunks are recorded. A PDF that
// cannot be read, or whose text no longer matches the stored text, records an empty map: its hits
// have no pages, and it is not tried again. Each reference is its own transaction, so a kill loses
// at most the one being mapped and the next start resumes.
//
// Thread-safe: the background job runs alone; its progress may be read from any thread.
#pragma once

#include <functional>
#include <string>

namespace carrel {

struct PageMapProgress {
  bool running = false;
  long long done = 0;   // references mapped in this run
  long long total = 0;  // references this run found without a map
};
PageMapProgress page_map_progress();

// Maps every reference that lacks a page map, oldest first, on the calling thread.
void build_missing_page_maps();

// The start-up hook: build_missing_page_maps on the background thread "carrel-page-maps";
// failures are written through `log`.
void start_page_map_backfill(std::function<void(const std::string&)> log);

}  // namespace carrel
