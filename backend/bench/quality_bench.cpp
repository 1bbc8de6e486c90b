// Retrieval quality on real articles: imports the development articles (their text, chunks,
// windows and keyword entries, as an import stores them) into a fresh library, asks the
// hand-written questions of bench/data/devcorpus_questions.jsonl, and prints, for the keyword side
// alone, the meaning side alone and the two fused, the share of questions whose answering passage
// lies in one of the first 10 chunks.
//
// Usage: quality_bench ARTICLES_DIR [-v]   (the folder of <blob>.pdf files the development articles'
// rebuild script writes). The model is the configured one (CARREL_EMBEDDING_MODEL with
// CARREL_MODEL_CACHE_DIR); without such settings, the small test model fixture, whose meaning
// side is weak by design. Figures only; nothing here passes or fails.
#include <fstream>
#include <iostream>
#include <map>

#include "chunk_windows.hpp"
#include "data_dir.hpp"
#include "embeddings.hpp"
#include "keyword_tokens.hpp"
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

// Whitespace runs to one space, lower-cased.
std::string normal(const std::string& s) { return text::lower(text::squash_whitespace(s)); }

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

// Imports one article's text as the import pipeline stores it; returns its chunk count.
std::size_t store_article(const std::string& id, const std::string& text) {
  std::vector<std::string> chunks = chunk_text(text);
  std::vector<ChunkWindows> embedded = embed_chunk_windows(chunks);
  insert_reference(id, {.title = id}, "", "");
  std::vector<NewChunk> rows;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    NewChunk row{static_cast<long long>(i), chunks[i], embedding_to_blob(embedded[i].vectors.at(0)), {}};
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
  const bool verbose = argc > 2 && std::string(argv[2]) == "-v";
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
  for (const Question& q : questions) {
    if (stored.contains(q.article)) continue;
    const std::string pdf = testing::read_file(articles / (q.article + ".pdf"));
    if (pdf.empty()) {
      std::cerr << "missing article " << q.article << "\n";
      return 1;
    }
    stored[q.article] = store_article(q.article, extract_pdf(pdf).text);
  }
  std::size_t chunks = 0;
  for (const auto& [id, n] : stored) chunks += n;
  std::cout << stored.size() << " articles, " << chunks << " chunks, " << questions.size() << " questions\n";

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

  std::size_t locatable = 0, words = 0, meaning = 0, fused = 0;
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
      for (const RetrievedContext& c : retrieve_chunks(q.question, 10)) ids.push_back(c.chunk_id);
      return ids;
    };
    std::vector<long long> keyword_ids;
    for (const KeywordHit& hit : keyword_hits(any_term_query(query_terms(q.question)), 10))
      keyword_ids.push_back(hit.chunk_id);
    const bool by_words = answers(q, keyword_ids), by_meaning = answers(q, ranked(true)),
               by_both = answers(q, ranked(false));
    words += by_words;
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
            << "passage in the first 10: keywords alone " << words << " (" << share(words) << " %), meaning alone "
            << meaning << " (" << share(meaning) << " %), words and meaning " << fused << " (" << share(fused)
            << " %)\n";
  return 0;
}
