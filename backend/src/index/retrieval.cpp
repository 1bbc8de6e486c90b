// Chunk retrieval: filters on the in-memory index first, then (only if a chunk is left) the
// query's embedding, an exhaustive scan of every passing chunk's windows, the keyword ranking, and
// their fusion by reciprocal rank.
#include "retrieval.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "chunk_pages.hpp"
#include "chunk_windows.hpp"
#include "keyword_tokens.hpp"
#include "passage_span.hpp"
#include "search_index.hpp"
#include "search_store.hpp"
#include "settings.hpp"
#include "study_types.hpp"
#include "text.hpp"

namespace carrel {
namespace {

struct ChunkFilters {
  std::string author;      // lower-cased; empty: no filter
  std::string tag;         // lower-cased; empty: no filter
  std::string study_type;  // normalised key; empty: no filter
  std::optional<long long> year, year_min, year_max;
};

std::string trimmed(const std::optional<std::string>& value) { return value ? text::trim(*value) : std::string(); }

ChunkFilters read_filters(const ReferenceFilters& filters) {
  ChunkFilters f;
  f.author = text::lower(trimmed(filters.author));
  f.tag = text::lower(trimmed(filters.tag));
  std::string study_type = trimmed(filters.study_type);
  if (!study_type.empty()) f.study_type = normalize_study_type_category(study_type);
  f.year = filters.year;
  if (!f.year) {
    f.year_min = filters.year_min;
    f.year_max = filters.year_max;
  }
  return f;
}

bool any_contains(const std::vector<std::string>& lowered, const std::string& needle) {
  return std::any_of(lowered.begin(), lowered.end(),
                     [&](const std::string& v) { return v.find(needle) != std::string::npos; });
}

// Every filter but the tag's chunk-text half, on the reference's fields.
bool passes(const IndexedReference& r, const ChunkFilters& f) {
  if (f.year && r.year != f.year) return false;
  if (f.year_min && (!r.year || *r.year < *f.year_min)) return false;
  if (f.year_max && (!r.year || *r.year > *f.year_max)) return false;
  if (!f.study_type.empty() && r.category != f.study_type) return false;
  if (!f.author.empty() && !any_contains(r.authors_lower, f.author)) return false;
  return true;
}

// Reciprocal rank fusion: each ranking adds 1 / (kFusionK + rank), rank counted from 1. The usual
// 60 lets chunks ranked middling by both outrank the first of either; on the development articles
// 10 kept the keyword side's exact hits (60: 67 % of passages in the first 10, 10: 82 %, words
// alone 85 %, with the test model's weak meaning side).
constexpr double kFusionK = 10;
// How deep each ranking is read for the fusion (at least the count asked for).
constexpr std::size_t kFusionDepth = 100;
// A query word held by at most this share of the library's chunks (and at least one) is rare.
constexpr double kRareWordShare = 0.05;
// Words held by at most this many chunks, or this share of them, rank on their own.
constexpr long long kSelectiveWordChunks = 2000;
constexpr double kSelectiveWordShare = 0.10;

// Positions in the index's chunk list of the chunks that pass, in index order. The tag passes a
// chunk whose reference has a keyword holding it, or whose text holds its words (the keyword
// index: words in a row, the last also as a prefix).
std::vector<std::size_t> passing_chunks(const SearchIndexData& index, const ChunkFilters& f,
                                        const std::unordered_set<long long>& tag_chunks) {
  std::vector<char> reference_passes(index.references.size()), reference_tagged(index.references.size(), 1);
  for (std::size_t r = 0; r < index.references.size(); ++r) {
    reference_passes[r] = passes(index.references[r], f);
    if (!f.tag.empty()) reference_tagged[r] = any_contains(index.references[r].keywords_lower, f.tag);
  }
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < index.chunks.size(); ++i) {
    const IndexedChunk& c = index.chunks[i];
    if (reference_passes[c.reference] && (reference_tagged[c.reference] || tag_chunks.contains(c.id))) out.push_back(i);
  }
  return out;
}

// The chunks that match a full-text query (none for an empty one).
std::unordered_set<long long> matching_chunks(const std::string& match) {
  std::unordered_set<long long> out;
  for (long long id : keyword_matches(match)) out.insert(id);
  return out;
}

// The chunk's best window for `q` (whose inverse length is `q_inverse`): its cosine and number.
struct WindowScore {
  float cosine = -std::numeric_limits<float>::infinity();
  std::size_t window = 0;
};
WindowScore best_window(const IndexedChunk& c, const Vector& q, float q_inverse) {
  const std::size_t windows = c.inverse_norms.size();
  WindowScore best;
  if (windows == 0) return best;
  if (c.codes.size() != windows * q.size()) {
    throw EmbeddingError("cannot score a vector of " + std::to_string(c.codes.size() / windows) +
                         " dimensions against a query of " + std::to_string(q.size()) + " (chunk " +
                         std::to_string(c.id) + "; stored under another embedding model?)");
  }
  for (std::size_t w = 0; w < windows; ++w) {
    const float score = code_dot(q.data(), c.codes.data() + w * q.size(), q.size()) * c.inverse_norms[w] * q_inverse;
    if (score > best.cosine) best = {score, w};
  }
  return best;
}

struct Ranked {
  std::size_t slot;
  WindowScore best;
  double fused = 0;
  bool rare = false;
  bool words_only = false;  // found by the keyword ranking alone
};

// Highest first; ties in reading order (reference id, then chunk index).
bool reads_before(const SearchIndexData& index, std::size_t a, std::size_t b) {
  const IndexedChunk& x = index.chunks[a];
  const IndexedChunk& y = index.chunks[b];
  const std::string& rx = index.references[x.reference].id;
  const std::string& ry = index.references[y.reference].id;
  return rx != ry ? rx < ry : x.chunk_index < y.chunk_index;
}

// The best `count` passing chunks by cosine.
std::vector<Ranked> by_meaning(const SearchIndexData& index, const std::vector<std::size_t>& passing, const Vector& q,
                               float q_inverse, std::size_t count) {
  std::vector<Ranked> ranked;
  ranked.reserve(passing.size());
  for (std::size_t slot : passing) {
    const WindowScore best = best_window(index.chunks[slot], q, q_inverse);
    // A chunk without vectors yet (its windows are being built) has no cosine.
    if (std::isfinite(best.cosine)) ranked.push_back({slot, best});
  }
  const std::size_t keep = std::min(count, ranked.size());
  std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(keep), ranked.end(),
                    [&](const Ranked& a, const Ranked& b) {
                      return a.best.cosine != b.best.cosine ? a.best.cosine > b.best.cosine
                                                            : reads_before(index, a.slot, b.slot);
                    });
  ranked.resize(keep);
  return ranked;
}

// The query's words sorted by their use: those that rank (a word held by more than half of the
// chunks weighs nothing in BM25 and only costs time; in a large library words held by many
// chunks are left out while a more selective one remains) and the rare ones.
struct WeighedWords {
  std::vector<std::string> ranking;
  std::vector<std::string> rare;
};

WeighedWords weigh_words(const std::vector<std::string>& terms, std::size_t library_chunks) {
  const auto n = static_cast<double>(library_chunks);
  const auto rare_most = std::max<long long>(1, static_cast<long long>(kRareWordShare * n));
  const auto selective_most =
      std::max<long long>(kSelectiveWordChunks, static_cast<long long>(kSelectiveWordShare * n));
  const std::unordered_map<std::string, long long> held = word_chunk_counts(terms);
  WeighedWords out;
  std::vector<std::string> weighing;  // held by at least one chunk and at most half
  for (const std::string& term : terms) {
    const long long chunks = held.at(term);
    if (chunks == 0) continue;
    if (chunks <= rare_most) out.rare.push_back(term);
    if (static_cast<double>(chunks) > n / 2) continue;
    weighing.push_back(term);
    if (chunks <= selective_most) out.ranking.push_back(term);
  }
  if (out.ranking.empty()) out.ranking = std::move(weighing);
  return out;
}

// The passing chunks ranked by the query's words, best first, at most `count`.
std::vector<std::size_t> by_words(const SearchIndexData& index, const std::vector<char>& passes_slot,
                                  const std::vector<std::string>& words, std::size_t count, bool filtered) {
  std::vector<std::size_t> out;
  // Filters drop hits after the keyword index ranked them: read deeper then.
  const std::size_t depth = filtered ? std::max<std::size_t>(count * 20, 2000) : count;
  for (const KeywordHit& hit : keyword_hits(any_term_query(words), depth)) {
    auto slot = index.chunk_slot.find(hit.chunk_id);
    if (slot == index.chunk_slot.end() || !passes_slot[slot->second]) continue;
    out.push_back(slot->second);
    if (out.size() == count) break;
  }
  return out;
}

// Fuses the two rankings; every chunk in either has its cosine.
std::vector<Ranked> fuse(const SearchIndexData& index, std::vector<Ranked> meaning,
                         const std::vector<std::size_t>& words, const Vector& q, float q_inverse) {
  std::unordered_map<std::size_t, std::size_t> position;  // slot to entry in `meaning`
  for (std::size_t r = 0; r < meaning.size(); ++r) {
    meaning[r].fused = 1.0 / (kFusionK + static_cast<double>(r + 1));
    position.emplace(meaning[r].slot, r);
  }
  for (std::size_t r = 0; r < words.size(); ++r) {
    auto [it, added] = position.try_emplace(words[r], meaning.size());
    if (added) meaning.push_back({words[r], best_window(index.chunks[words[r]], q, q_inverse), 0, false, true});
    meaning[it->second].fused += 1.0 / (kFusionK + static_cast<double>(r + 1));
  }
  std::sort(meaning.begin(), meaning.end(), [&](const Ranked& a, const Ranked& b) {
    if (a.fused != b.fused) return a.fused > b.fused;
    if (a.best.cosine != b.best.cosine) return a.best.cosine > b.best.cosine;
    return reads_before(index, a.slot, b.slot);
  });
  return meaning;
}

}  // namespace

std::vector<RetrievedContext> retrieve_chunks_with(const std::string& query, const std::function<Vector()>& embed,
                                                   int top_k, const ReferenceFilters& filters) {
  const ChunkFilters f = read_filters(filters);
  const bool meaning_only = settings::semantic_retrieval_only();
  const std::unordered_set<long long> tag_chunks = matching_chunks(phrase_prefix_query(f.tag));
  const std::size_t count = static_cast<std::size_t>(std::max(top_k, 0));

  std::vector<RetrievedContext> results;
  std::vector<std::pair<long long, long long>> windows;  // per result: chunk id, best window (-1: none stored)
  std::vector<char> words_only;                          // per result
  with_search_index([&](const SearchIndexData& index) {
    const std::vector<std::size_t> passing = passing_chunks(index, f, tag_chunks);
    if (passing.empty() || count == 0) return;
    const Vector q = embed();
    float q_norm = 0;
    for (float x : q) q_norm += x * x;
    const float q_inverse = q_norm > 0 ? 1.0f / std::max(std::sqrt(q_norm), 1e-12f) : 0.0f;
    std::vector<Ranked> ranked;
    if (meaning_only) {
      ranked = by_meaning(index, passing, q, q_inverse, count);
    } else {
      std::vector<char> passes_slot(index.chunks.size(), 0);
      for (std::size_t slot : passing) passes_slot[slot] = 1;
      const WeighedWords words = weigh_words(query_terms(query), index.chunks.size());
      const std::size_t depth = std::max(count, kFusionDepth);
      const bool filtered = passing.size() != index.chunks.size();
      ranked = fuse(index, by_meaning(index, passing, q, q_inverse, depth),
                    by_words(index, passes_slot, words.ranking, depth, filtered), q, q_inverse);
      const std::unordered_set<long long> rare = matching_chunks(any_term_query(words.rare));
      for (Ranked& r : ranked) r.rare = rare.contains(index.chunks[r.slot].id);
    }
    if (ranked.size() > count) ranked.resize(count);
    for (const Ranked& r : ranked) {
      const IndexedChunk& chunk = index.chunks[r.slot];
      const IndexedReference& ref = index.references[chunk.reference];
      RetrievedContext c;
      c.chunk_id = chunk.id;
      c.reference_id = ref.id;
      c.chunk_index = chunk.chunk_index;
      c.score = std::isfinite(r.best.cosine) ? r.best.cosine : 0.0;
      c.title = ref.title;
      c.authors = ref.authors;
      c.year = ref.year;
      c.journal = ref.journal;
      c.rare_word_match = r.rare;
      results.push_back(std::move(c));
      windows.emplace_back(chunk.id, chunk.window_count > 0 ? static_cast<long long>(r.best.window) : -1);
      words_only.push_back(r.words_only);
    }
  });

  // Texts, pages and passages of the answered hits only; a chunk deleted meanwhile drops out.
  std::unordered_map<long long, HitChunk> hits = hit_chunks(windows);
  std::vector<std::string> reference_ids;
  for (const RetrievedContext& c : results) reference_ids.push_back(c.reference_id);
  std::map<std::string, std::vector<Notice>> notices = notices_of(reference_ids);
  const std::vector<std::string> terms = words_only.empty() ? std::vector<std::string>() : query_terms(query);
  std::vector<RetrievedContext> answered;
  for (std::size_t i = 0; i < results.size(); ++i) {
    auto hit = hits.find(results[i].chunk_id);
    if (hit == hits.end()) continue;
    RetrievedContext& c = answered.emplace_back(std::move(results[i]));
    c.context_index = static_cast<long long>(answered.size());
    c.text = std::move(hit->second.text);
    c.snippet = make_snippet(c.text);
    if (auto it = notices.find(c.reference_id); it != notices.end()) c.notices = it->second;
    const long long length = static_cast<long long>(text::length(c.text));
    TextWindow passage{0, length};
    if (words_only[i])
      passage = densest_term_run(c.text, terms);
    else if (hit->second.window)
      passage = {hit->second.window->first, hit->second.window->second};
    c.match_start = std::clamp<long long>(passage.start, 0, length);
    c.match_end = std::clamp<long long>(passage.end, c.match_start, length);
    const ChunkPages pages = parse_chunk_pages(hit->second.pages);
    if (auto span = pages_of_span(pages, c.match_start, c.match_end)) {
      c.page_start = span->first;
      c.page_end = span->last;
    }
    if (auto span = pages_of_span(pages, 0, length)) {
      c.chunk_page_start = span->first;
      c.chunk_page_end = span->last;
    }
  }
  return answered;
}

std::vector<RetrievedContext> retrieve_chunks(const std::string& query, int top_k, const ReferenceFilters& filters) {
  return retrieve_chunks_with(
      query, [&] { return embed_query(query); }, top_k, filters);
}

std::vector<long long> filter_chunk_ids(const ReferenceFilters& filters) {
  const ChunkFilters f = read_filters(filters);
  const std::unordered_set<long long> tag_chunks = matching_chunks(phrase_prefix_query(f.tag));
  std::vector<long long> ids;
  with_search_index([&](const SearchIndexData& index) {
    for (std::size_t slot : passing_chunks(index, f, tag_chunks)) ids.push_back(index.chunks[slot].id);
  });
  return ids;
}

bool passes_threshold(const RetrievedContext& context, double threshold) {
  return context.score >= threshold || context.rare_word_match;
}

std::string make_snippet(const std::string& chunk) {
  std::string collapsed;
  bool in_space = false;
  for (char32_t c : text::to_u32(chunk)) {
    if (text::is_space(c)) {
      in_space = true;
      continue;
    }
    if (in_space && !collapsed.empty()) collapsed += ' ';
    in_space = false;
    collapsed += text::to_utf8(c);
  }
  if (text::length(collapsed) <= 520) return collapsed;
  return text::trim(text::slice(collapsed, 0, 519)) + "...";
}

}  // namespace carrel
