// Pages of chunks: where in a chunk's text the article's pages begin, so that any span of any
// chunk names its first and last page. A chunk's pages are worked out once, when its text is cut
// from the full text, from the page map (where each page begins in the full text) and kept beside
// the chunk as a short list of page breaks. Pure; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "embeddings.hpp"

namespace carrel {

// From `offset` (code points into the chunk's text) on, the text is on page `page` (1-based).
struct PageBreak {
  long long offset = 0;
  long long page = 0;
  bool operator==(const PageBreak&) const = default;
};
// A chunk's page breaks, by offset; the first is at offset 0. Empty: the pages are unknown.
using ChunkPages = std::vector<PageBreak>;

// The page breaks of each chunk cut from `full_text` (chunk_text_spans), for the page map
// `page_starts` (ParsedPDF::page_starts: code points into `full_text`). No pages, no breaks.
std::vector<ChunkPages> chunk_pages(std::string_view full_text, const std::vector<long long>& page_starts,
                                    const std::vector<TextChunk>& chunks);

struct PageSpan {
  long long first = 0;
  long long last = 0;
};
// The pages of [start, end) of a chunk's text (an empty span counts as its start's page); nothing
// when the pages are unknown.
std::optional<PageSpan> pages_of_span(const ChunkPages& pages, long long start, long long end);

// The stored form, "[[offset,page],...]"; the empty text for unknown pages. Reading a text that
// is not that form gives unknown pages.
std::string chunk_pages_text(const ChunkPages& pages);
ChunkPages parse_chunk_pages(std::string_view stored);

}  // namespace carrel
