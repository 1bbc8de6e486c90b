// Retrieval quality on real articles: imports the development articles (their text, chunks,
// windows and keyword entries, as an import stores them) into a fresh library, asks the
// hand-written questions of bench/data/devcorpus_questions.jsonl, and prints, for the keyword side
// alone, the meaning side alone and the two fused, the share of questions whose answering passage
// lies in one of the first 10 chunks. It also prints how many words extraction joined again at line
// ends, and the share of fused hits whose passage (match_start..match_end) stands in MuPDF's own
// text of the pages the hit names, with what recording the pages costs of the extraction and
// chunking.
//
// Usage: quality_bench ARTICLES_DIR [-v] [--keep-hyphens]   (the folder of <blob>.pdf files the
// development articles' rebuild script writes; --keep-hyphens extracts the text as printed, words
// broken at line ends left in two, for comparison). The model is the configured one (CARREL_EMBEDDING_MODEL with
// CARREL_MODEL_CACHE_DIR); without such settings, the small test model fixture, whose meaning
// side is weak by design. Figures only; nothing here passes or fails.
#include <chrono>
#include <fstream>
#include <iostream>
#include <map>

#include "chunk_pages.hpp"
#include "chunk_windows.hpp"
#include "data_dir.hpp"
#include "embeddings.hpp"
#include "keyword_tokens.hpp"
#include "line_hyphens.hpp"
#include "model_fixture.hpp"
#include "pdf_text.hpp"
#include "repository.hpp"
#include "retrieval.hpp"
#include "search_index.hpp"
#include "search_store.hpp"
#include "settings.hpp"
#include "test_support.hpp"
#include "text.hpp"

namespace {
using namespace carrel;
namespace fs = std::filesystem;

struct Question {
  std::string article, question, passage;
};

// Whitespace runs to one space, lower-cased, words broken at a line end ("infor- mation") joined,
// so that passages written down from either form of the text meet.
std::string normal(const std::string& s) {
  static const text::Regex kBroken(R"((\p{L})[-\x{2010}\x{00AD}] (\p{Ll}))");
  return kBroken.replace_all(text::lower(text::squash_whitespace(s)), "$1$2");
}

using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Time spent on the parts of an import measured here.
struct Timing {
  double extract = 0, chunk = 0, pages = 0, embed = 0;
};

// The text of each page of an article, as extraction gives it.
std::map<std::string, std::vector<std::string>> page_texts;

std::vector<Question> read_questions(const fs::path& file) {
  std::vector<Question> out;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    auto j = nlohmann::json::parse(line);
    out.push_back({j.at("article"), j.at("question"), j.at("passage")});
  }
  return out;
}

// Imports one article as the import pipeline stores it; returns its chunk count.
std::size_t store_article(const std::string& id, const ParsedPDF& parsed, Timing& timing) {
  auto start = Clock::now();
  std::vector<TextChunk> spans = chunk_text_spans(parsed.text);
  std::vector<std::string> chunks;
  for (const TextChunk& span : spans) chunks.push_back(span.text);
  timing.chunk += seconds_since(start);
  start = Clock::now();
  std::vector<ChunkPages> pages = chunk_pages(parsed.text, parsed.page_starts, spans);
  timing.pages += seconds_since(start);
  start = Clock::now();
  std::vector<ChunkWindows> embedded = embed_chunk_windows(chunks);
  timing.embed += seconds_since(start);
  insert_reference(id, {.title = id}, "", "");
  std::vector<NewChunk> rows;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    NewChunk row{static_cast<long long>(i),
                 chunks[i],
                 embedding_to_blob(embedded[i].vectors.at(0)),
                 {},
                 chunk_pages_text(pages[i])};
    for (std::size_t w = 0; w < embedded[i].windows.size(); ++w)
      row.windows.push_back(
          {embedded[i].windows[w].start, embedded[i].windows[w].end, window_blob(embedded[i].vectors[w])});
    rows.push_back(std::move(row));
  }
  insert_chunks(id, rows);
  return chunks.size();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: quality_bench ARTICLES_DIR [-v]\n";
    return 2;
  }
  const fs::path articles = argv[1];
  bool verbose = false, keep_hyphens = false;
  for (int i = 2; i < argc; ++i) {
    verbose = verbose || std::string(argv[i]) == "-v";
    keep_hyphens = keep_hyphens || std::string(argv[i]) == "--keep-hyphens";
  }
  testing::TempDir dir;
  env_set("CARREL_SIDECAR_LOG", (dir.path() / "sidecar.log").string());
  if (!env_get("CARREL_MODEL_CACHE_DIR")) {
    testing::prepare_model_fixture_cache(dir.path() / "models");
    env_set("CARREL_MODEL_CACHE_DIR", (dir.path() / "models").string());
    env_set("HF_HUB_OFFLINE", "1");
    std::cout << "model: the small test fixture (random token vectors): the meaning side is weak by design\n";
  } else {
    std::cout << "model: " << configured_model_name() << "\n";
  }
  set_data_directory(dir.path() / "data");
  init_db();

  const std::vector<Question> questions =
      read_questions(fs::path(CARREL_SOURCE_DIR) / "backend/bench/data/devcorpus_questions.jsonl");
  std::map<std::string, std::size_t> stored;
  Timing timing;
  std::size_t words = 0, joined = 0;
  for (const Question& q : questions) {
    if (stored.contains(q.article)) continue;
    const fs::path pdf = articles / (q.article + ".pdf");
    if (!fs::exists(pdf)) {
      std::cerr << "missing article " << q.article << "\n";
      return 1;
    }
    auto start = Clock::now();
    ParsedPDF parsed = extract_pdf_file(pdf.string(), keep_hyphens ? LineEndHyphens::keep : LineEndHyphens::join);
    timing.extract += seconds_since(start);
    std::vector<std::string>& pages = page_texts[q.article];
    for (std::size_t p = 0; p < parsed.page_starts.size(); ++p) {
      const long long end = p + 1 < parsed.page_starts.size() ? parsed.page_starts[p + 1]
                                                              : static_cast<long long>(text::length(parsed.text));
      pages.push_back(text::slice(parsed.text, static_cast<std::size_t>(parsed.page_starts[p]),
                                  static_cast<std::size_t>(end - parsed.page_starts[p])));
    }
    // Words joined again, counted on the text as printed.
    std::string printed = extract_pdf_file(pdf.string(), LineEndHyphens::keep).text;
    words += word_tokens(printed).size();
    joined += join_line_end_hyphens(printed).joined;
    stored[q.article] = store_article(q.article, parsed, timing);
  }
  std::size_t chunks = 0;
  for (const auto& [id, n] : stored) chunks += n;
  std::cout << stored.size() << " articles, " << chunks << " chunks, " << questions.size() << " questions\n"
            << "text " << (keep_hyphens ? "as printed (words broken at line ends kept)" : "with broken words joined")
            << "; extraction would join " << joined << " of " << words << " words ("
            << 100.0 * static_cast<double>(joined) / static_cast<double>(std::max<std::size_t>(words, 1)) << " %)\n"
            << "seconds: extraction " << timing.extract << ", chunking " << timing.chunk << ", chunk pages "
            << timing.pages << ", embedding " << timing.embed << "; chunk pages are "
            << 100.0 * timing.pages / (timing.extract + timing.chunk + timing.pages + timing.embed) << " % of these\n";

  // Every chunk's article and text, whitespace collapsed and lower-cased.
  std::map<long long, std::pair<std::string, std::string>> chunk_of;
  with_search_index([&](const SearchIndexData& index) {
    for (const IndexedChunk& c : index.chunks) chunk_of[c.id].first = index.references[c.reference].id;
  });
  std::vector<long long> all_ids;
  for (const auto& [id, c] : chunk_of) all_ids.push_back(id);
  for (auto& [id, text] : chunk_texts(all_ids)) chunk_of[id].second = normal(text);

  // A question is answered when one of its first 10 chunks, from its article, holds the passage.
  auto answers = [&](const Question& q, const std::vector<long long>& ids) {
    const std::string passage = normal(q.passage);
    for (std::size_t i = 0; i < ids.size() && i < 10; ++i) {
      const auto& [article, text] = chunk_of[ids[i]];
      if (article == q.article && text.find(passage) != std::string::npos) return true;
    }
    return false;
  };

  std::size_t locatable = 0, by_words_count = 0, meaning = 0, fused = 0, hits = 0, attributed = 0;
  std::vector<std::string> missed;
  for (const Question& q : questions) {
    // Passages cut by a chunk boundary can be found by no ranking: counted apart.
    bool in_some_chunk = false;
    for (const auto& [id, c] : chunk_of)
      in_some_chunk = in_some_chunk || c.second.find(normal(q.passage)) != std::string::npos;
    if (!in_some_chunk) {
      missed.push_back(q.question);
      continue;
    }
    ++locatable;
    auto ranked = [&](bool meaning_only) {
      env_set("CARREL_RETRIEVAL", meaning_only ? "semantic" : "");
      std::vector<long long> ids;
      for (const RetrievedContext& c : retrieve_chunks(q.question, 10)) {
        ids.push_back(c.chunk_id);
        // Page attribution, checked against MuPDF's own text of the pages the hit names.
        if (meaning_only) continue;
        ++hits;
        if (!c.page_start) continue;
        std::string named;
        const std::vector<std::string>& pages = page_texts[c.reference_id];
        for (long long p = *c.page_start; p <= *c.page_end && p <= static_cast<long long>(pages.size()); ++p)
          named += pages[static_cast<std::size_t>(p - 1)] + "\n";
        const std::string passage = text::slice(c.text, static_cast<std::size_t>(c.match_start),
                                                static_cast<std::size_t>(c.match_end - c.match_start));
        attributed += normal(named).find(normal(passage)) != std::string::npos;
      }
      return ids;
    };
    std::vector<long long> keyword_ids;
    for (const KeywordHit& hit : keyword_hits(any_term_query(query_terms(q.question)), 10))
      keyword_ids.push_back(hit.chunk_id);
    const bool by_words = answers(q, keyword_ids), by_meaning = answers(q, ranked(true)),
               by_both = answers(q, ranked(false));
    by_words_count += by_words;
    meaning += by_meaning;
    fused += by_both;
    if (verbose) {
      std::cout << (by_words ? "W" : "-") << (by_meaning ? "M" : "-") << (by_both ? "F" : "-") << "  " << q.question
                << "\n";
    }
  }
  auto share = [&](std::size_t n) { return 100.0 * static_cast<double>(n) / static_cast<double>(locatable); };
  std::cout << locatable << " questions whose passage lies within one chunk (" << missed.size()
            << " cut by a chunk edge)\n"
            << "passage in the first 10: keywords alone " << by_words_count << " (" << share(by_words_count)
            << " %), meaning alone " << meaning << " (" << share(meaning) << " %), words and meaning " << fused << " ("
            << share(fused) << " %)\n"
            << "hits whose passage stands on the pages they name: " << attributed << " of " << hits << " ("
            << 100.0 * static_cast<double>(attributed) / static_cast<double>(std::max<std::size_t>(hits, 1)) << " %)\n";
  return 0;
}
