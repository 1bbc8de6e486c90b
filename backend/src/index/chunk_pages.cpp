// Chunk pages: page starts moved into the folded text that chunks are cut from, then into each
// chunk's own offsets.
#include "chunk_pages.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "text.hpp"

namespace carrel {

std::vector<ChunkPages> chunk_pages(std::string_view full_text, const std::vector<long long>& page_starts,
                                    const std::vector<TextChunk>& chunks) {
  std::vector<ChunkPages> out(chunks.size());
  if (page_starts.empty()) return out;
  const std::vector<long long> starts = folded_offsets(full_text, page_starts);
  for (std::size_t c = 0; c < chunks.size(); ++c) {
    const long long begin = chunks[c].start;
    const long long end = begin + static_cast<long long>(text::length(chunks[c].text));
    // The page the chunk begins on: the last to begin at or before it (an empty page begins where
    // the next one does, so the later page holds the text).
    auto first = std::upper_bound(starts.begin(), starts.end(), begin);
    long long page = first == starts.begin() ? 1 : static_cast<long long>(first - starts.begin());
    out[c].push_back({0, page});
    for (auto it = first; it != starts.end() && *it < end; ++it) {
      const long long offset = *it - begin;
      const long long next_page = static_cast<long long>(it - starts.begin()) + 1;
      if (out[c].back().offset == offset)
        out[c].back().page = next_page;
      else
        out[c].push_back({offset, next_page});
    }
  }
  return out;
}

std::optional<PageSpan> pages_of_span(const ChunkPages& pages, long long start, long long end) {
  if (pages.empty()) return std::nullopt;
  auto page_at = [&](long long offset) {
    auto it = std::upper_bound(pages.begin(), pages.end(), offset,
                               [](long long o, const PageBreak& b) { return o < b.offset; });
    return it == pages.begin() ? pages.front().page : std::prev(it)->page;
  };
  const long long first = page_at(start);
  return PageSpan{first, std::max(first, page_at(std::max(start, end - 1)))};
}

std::string chunk_pages_text(const ChunkPages& pages) {
  if (pages.empty()) return {};
  nlohmann::json out = nlohmann::json::array();
  for (const PageBreak& b : pages) out.push_back({b.offset, b.page});
  return out.dump();
}

ChunkPages parse_chunk_pages(std::string_view stored) {
  nlohmann::json parsed = nlohmann::json::parse(stored, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) return {};
  ChunkPages out;
  for (const auto& item : parsed) {
    if (!item.is_array() || item.size() != 2 || !item[0].is_number_integer() || !item[1].is_number_integer()) return {};
    out.push_back({item[0].get<long long>(), item[1].get<long long>()});
  }
  return out;
}

}  // namespace carrel
