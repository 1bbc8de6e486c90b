// The page map backfill.
#include "page_maps.hpp"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "chunk_pages.hpp"
#include "embeddings.hpp"
#include "pdf_text.hpp"
#include "repository.hpp"
#include "runtime.hpp"
#include "storage.hpp"

namespace carrel {
namespace {

// Written only by build_missing_page_maps and read lock-free; the three are loaded one by one, so
// a reader may see them from slightly different moments.
std::atomic<bool> running{false};
std::atomic<long long> done{0}, total{0};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as empty, which map_reference treats as text it cannot
  // match.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The page starts of the stored PDF whose text is `full_text`; none when it cannot be had.
std::vector<long long> stored_page_starts(const StoredFiles& files, const std::string& full_text) {
  std::error_code ec;
  // Only files under the raw folder are read; the error_code keeps is_regular_file from throwing.
  if (!inside_raw_folder(files.pdf_path) || !std::filesystem::is_regular_file(files.pdf_path, ec)) return {};
  // The first mode whose text equals the stored text gives the starts; an extraction that throws
  // ends the search without trying the other mode.
  for (LineEndHyphens hyphens : {LineEndHyphens::keep, LineEndHyphens::join}) {
    try {
      ParsedPDF parsed = extract_pdf_file(files.pdf_path, hyphens);
      if (parsed.text == full_text) return parsed.page_starts;
    } catch (const std::exception&) {
      return {};
    }
  }
  return {};
}

void map_reference(const StoredFiles& files) {
  std::string full_text = inside_raw_folder(files.fulltext_path) ? read_file(files.fulltext_path) : std::string();
  std::vector<long long> starts = full_text.empty() ? std::vector<long long>() : stored_page_starts(files, full_text);
  std::vector<std::pair<long long, std::string>> pages;
  if (!starts.empty()) {
    // The stored chunks were cut from this text by the same rule: their pages follow when they
    // are still exactly what the rule cuts.
    std::vector<TextChunk> spans = chunk_text_spans(full_text);
    std::vector<StoredChunk> chunks = reference_chunks(files.id);
    // Chunks must match the spans one for one, in count and text; any difference keeps the page
    // starts but leaves every chunk's pages unset.
    bool same = spans.size() == chunks.size();
    for (std::size_t i = 0; same && i < spans.size(); ++i) same = spans[i].text == chunks[i].text;
    if (same) {
      // Has one entry per span, and the check above made that the chunk count, so index i is valid
      // for both.
      std::vector<ChunkPages> chunk_page_lists = chunk_pages(full_text, starts, spans);
      for (std::size_t i = 0; i < chunks.size(); ++i)
        pages.emplace_back(chunks[i].id, chunk_pages_text(chunk_page_lists[i]));
    }
  }
  // Reached on every path, so each reference gets a map, even an empty one.
  set_page_map(files.id, starts, pages);
}

}  // namespace

PageMapProgress page_map_progress() { return {running.load(), done.load(), total.load()}; }

void build_missing_page_maps() {
  std::vector<StoredFiles> missing = references_without_page_map();
  // The list is read once, so references stored during the run are left for a later run.
  done = 0;
  total = static_cast<long long>(missing.size());
  running = true;
  try {
    for (const StoredFiles& files : missing) {
      map_reference(files);
      ++done;
    }
  } catch (...) {
    // Clears running so progress does not show a run that has ended; done keeps how far it got
    // before the failure.
    running = false;
    throw;
  }
  running = false;
}

void start_page_map_backfill(std::function<void(const std::string&)> log) {
  std::thread([log = std::move(log)] {
    name_this_thread("carrel-page-maps");
    try {
      build_missing_page_maps();
    } catch (const std::exception& e) {
      log(std::string("page maps not built: ") + e.what());
    }
  }).detach();
}

}  // namespace carrel
