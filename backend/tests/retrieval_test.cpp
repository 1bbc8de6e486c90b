// Chunk retrieval: filters, the ranking by meaning and by words and meaning, thresholds, the
// in-memory index following the database, and the upgrade of a database from before windows.
#include "retrieval.hpp"
#include "api.hpp"
#include "data_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "embeddings.hpp"
#include "model_fixture.hpp"
#include "repository.hpp"
#include "search_index.hpp"
#include "search_store.hpp"
#include "test_support.hpp"
#include "text.hpp"

namespace carrel {
namespace {

using J = nlohmann::json;

// Each test gets its own temporary data directory and a freshly initialised database in it, so
// chunk ids start again from 1 and follow the order chunks are added, which the expected id lists
// rely on.
class Library : public ::testing::Test {
 protected:
  void SetUp() override {
    set_data_directory(dir_.path());
    // The data directory is set first so that init_db creates and opens the database inside this
    // test's temporary directory.
    init_db();
  }

  // One reference with one chunk per text, each with its own 2-d or longer embedding.
  void add(const std::string& id, const InformationCard& card,
           const std::vector<std::pair<std::string, Vector>>& chunks) {
    insert_reference(id, card, "", "");
    std::vector<NewChunk> rows;
    // The chunk_index is the chunk's position in the given list, so each reference's chunks are
    // numbered 0, 1, 2, and so on; across references the database ids keep growing in insertion
    // order.
    for (std::size_t i = 0; i < chunks.size(); ++i)
      rows.push_back({static_cast<long long>(i), chunks[i].first, embedding_to_blob(chunks[i].second), {}});
    insert_chunks(id, rows);
  }

  // Takes a copy and sorts it, for assertions where the order of the result is not part of what is
  // being checked.
  static std::vector<long long> sorted(std::vector<long long> ids) {
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  // Keeps the hits' ranking order, unlike sorted.
  static std::vector<long long> chunk_ids(const std::vector<RetrievedContext>& hits) {
    std::vector<long long> out;
    for (const auto& h : hits) out.push_back(h.chunk_id);
    return out;
  }

  // Retrieval with a fixed query vector.
  static std::vector<RetrievedContext> search(const std::string& query, const Vector& q, int top_k = 10) {
    // The lambda stands in for embedding the query, so no model is loaded. It captures q by
    // reference, which holds because retrieve_chunks_with runs within this call. The final {}
    // passes no filters.
    return retrieve_chunks_with(query, [&] { return q; }, top_k, {});
  }

  testing::TempDir dir_;
};

TEST_F(Library, EveryFilterAndItsReading) {
  add("r1", {.authors = {"John Smith"}, .year = 2020, .keywords = {"Sepsis"}, .study_type_category = "rct"},
      {{"plain chunk text", {1, 0}}});
  add("r2",
      {.authors = {"Ann Smithson", "7"}, .year = 2018, .keywords = {"cardiology"}, .study_type_category = "cohort"},
      {{"mentions SEPSIS in passing", {1, 0}}});
  add("r3", {.title = "no year"}, {{"plain chunk text", {1, 0}}});
  add("r4", {.authors = {"  ", "Lee"}, .year = 2025, .study_type_category = "other"}, {{"plain chunk text", {1, 0}}});
  // r3 gets stored values of the wrong shape (authors that are not JSON, keywords as an object, an
  // empty study type), so every filter must treat them as empty rather than fail.
  testing::run_sql(database_path(), R"(UPDATE "references" SET authors = 'not json', keywords = '{"a": 1}',
      study_type_category = '' WHERE id = 'r3')");
  struct Case {
    const char* name;
    J filters;
    std::vector<long long> expected;
  };
  // Worked cases: " SMITH " is trimmed and case-folded, so it matches John Smith and Ann Smithson.
  // year_max 2020.9 becomes 2020, keeping r1 (2020) and r2 (2018). An unknown study type falls to
  // "other", which matches r4 and r3's emptied value. r3 has no year, so every year bound drops
  // it.
  const std::vector<Case> cases = {
      {"no filters", nullptr, {1, 2, 3, 4}},
      {"empty object", J::object(), {1, 2, 3, 4}},
      {"author substring, case-insensitive", {{"author", " SMITH "}}, {1, 2}},
      {"author blank imposes nothing", {{"author", "   "}}, {1, 2, 3, 4}},
      {"tag in keywords or chunk text", {{"tag", "sepsis"}}, {1, 2}},
      {"tag as the start of a word", {{"tag", "SEPS"}}, {1, 2}},
      {"keyword when tag is empty", {{"tag", ""}, {"keyword", "cardio"}}, {2}},
      {"tag wins over keyword", {{"tag", "cardio"}, {"keyword", "sepsis"}}, {2}},
      {"year beats year_min", {{"year", 2020}, {"year_min", 2025}}, {1}},
      {"year_min as text", {{"year_min", " 2018 "}}, {1, 2, 4}},
      {"year_min abc imposes nothing", {{"year_min", "abc"}}, {1, 2, 3, 4}},
      {"year as text 2020.5 imposes nothing", {{"year", "2020.5"}}, {1, 2, 3, 4}},
      {"decimal year cut toward zero", {{"year_max", 2020.9}}, {1, 2}},
      {"year in a list imposes nothing", {{"year", J::array({2020})}}, {1, 2, 3, 4}},
      {"null year imposes nothing", {{"year", nullptr}, {"year_max", ""}}, {1, 2, 3, 4}},
      {"study type normalised", {{"study_type", " RCT "}}, {1}},
      {"unknown study type matches other and empty", {{"study_type", "xyz"}}, {3, 4}},
      {"filters combine", {{"author", "smith"}, {"year_min", 2019}}, {1}},
      {"unknown keys ignored", {{"colour", "red"}}, {1, 2, 3, 4}},
  };
  // Filters pass through the API's JSON reading before filter_chunk_ids, so each case checks both
  // the reading and the matching.
  for (const auto& c : cases)
    EXPECT_EQ(sorted(filter_chunk_ids(api::search_filters_from_json(c.filters))), c.expected) << c.name;
}

TEST_F(Library, MeaningAloneRanksBestFirstStableAndNumbered) {
  // The padded, capitalised mode value must still select ranking by meaning alone; the ScopedEnv
  // restores the variable when the test ends.
  testing::ScopedEnv mode("CARREL_RETRIEVAL", " Semantic ");
  // Ten chunks; 2 and 5 share the best score, 7 has a zero vector.
  const std::vector<Vector> vectors = {{0, 1}, {0.5, 0.5}, {1, 0}, {-1, 0},    {0.2, 1},
                                       {1, 0}, {0, -1},    {0, 0}, {0.9, 0.1}, {0.1, 0.9}};
  std::vector<std::pair<std::string, Vector>> chunks;
  for (std::size_t i = 0; i < vectors.size(); ++i) chunks.push_back({"chunk\n\n  " + std::to_string(i), vectors[i]});
  add("r", {.authors = {"A. Author", ""}, .year = 2021}, chunks);

  // Query {1, 0} against the vectors above gives cosines 1 for indices 2 and 5 (ids 3 and 6), then
  // 0.9/√0.82 ≈ 0.994 for index 8 (id 9). The words "chunk 7" play no part in this mode.
  auto top = search("chunk 7", {1, 0}, 3);
  // Ids 3 and 6 tie at 1.0 and keep their insertion order, which shows the ranking is stable.
  EXPECT_EQ(chunk_ids(top), (std::vector<long long>{3, 6, 9}));
  // context_index numbers the hits from 1 in rank order.
  for (long long i = 0; i < 3; ++i) EXPECT_EQ(top[i].context_index, i + 1);
  EXPECT_FLOAT_EQ(top[0].score, 1.0);
  // The snippet collapses the newline and space run into one space, while text keeps the stored
  // chunk unchanged.
  EXPECT_EQ(top[0].snippet, "chunk 2");
  EXPECT_EQ(top[0].text, "chunk\n\n  2");
  // The empty author string is dropped from the hit's authors.
  EXPECT_EQ(top[0].authors, std::vector<std::string>{"A. Author"});
  EXPECT_EQ(top[0].year, 2021);
  EXPECT_FALSE(top[0].rare_word_match);
  EXPECT_EQ(search("x", {1, 0}, 100).size(), 10u);
  EXPECT_TRUE(search("x", {1, 0}, 0).empty());
  // A zero-length vector has no direction, so its cosine is reported as 0 instead of dividing by
  // zero.
  EXPECT_FLOAT_EQ(search("x", {0, 0}, 1).at(0).score, 0.0);  // a zero query scores 0

  // Vectors of another length than the query's fail the search.
  add("s", {}, {{"other model", {1, 0, 0}}});
  // Adding one 3-d chunk makes the 2-d query's search throw rather than skip the odd chunk.
  EXPECT_THROW(search("x", {1, 0}, 3), EmbeddingError);
}

TEST_F(Library, WordsAndMeaningFindWhatEitherAloneFinds) {
  // The rare word's chunk points away from the query; the meaning's chunk shares no word with it.
  add("a", {.title = "Rare"}, {{"Zidovudine was given twice daily to every infant.", {0, 1}}});
  add("b", {.title = "Close"}, {{"Unrelated wording entirely.", {1, 0.05f}}});
  // Thirty filler chunks with the same words make those words common, so only words found in few
  // chunks, such as "zidovudine", count as rare. Their vector {0.6, 0.8} has cosine 0.6 with the
  // query.
  std::vector<std::pair<std::string, Vector>> filler;
  for (int i = 0; i < 30; ++i)
    filler.push_back({"Patients were followed for a year " + std::to_string(i) + ".", {0.6, 0.8}});
  add("c", {.title = "Filler"}, filler);

  // This test sets no retrieval mode before this point. Chunk 1 has cosine 0 but holds the rare
  // word; chunk 2 has cosine ≈ 0.999 and no shared word. Both outrank the filler, which scores
  // 0.6.
  const auto hybrid = search("zidovudine dosing for infants", {1, 0}, 2);
  EXPECT_EQ(chunk_ids(hybrid), (std::vector<long long>{1, 2}));
  EXPECT_TRUE(hybrid[0].rare_word_match);
  EXPECT_NEAR(hybrid[0].score, 0.0, 1e-6);  // the score stays the cosine
  EXPECT_FALSE(hybrid[1].rare_word_match);

  // Thresholds: the rare word keeps a hit whose cosine is low; a common word does not.
  EXPECT_TRUE(passes_threshold(hybrid[0], 0.25));
  EXPECT_TRUE(passes_threshold(hybrid[1], 0.25));
  // "patients" and "followed" appear in 30 of the 32 chunks, so none of the filler hits counts as
  // a rare word match, even at cosine 0.8.
  for (const auto& hit : search("patients followed", {0, 1}, 40)) {
    if (hit.reference_id == "c") {
      EXPECT_FALSE(hit.rare_word_match);
    }
  }

  // Meaning alone: the rare word's chunk ranks last.
  testing::ScopedEnv mode("CARREL_RETRIEVAL", "semantic");
  const auto meaning = search("zidovudine dosing for infants", {1, 0}, 40);
  EXPECT_EQ(meaning.front().chunk_id, 2);
  EXPECT_EQ(meaning.back().chunk_id, 1);
  // In meaning-only mode no rare word match is set, so chunk 1's cosine of 0 falls below 0.25.
  EXPECT_FALSE(passes_threshold(meaning.back(), 0.25));
}

TEST_F(Library, TheOnlyChunkHoldsTheRareWord) {
  add("a", {.title = "Alone"}, {{"Zidovudine was given twice daily.", {0, 1}}});
  // The word appears in every chunk, since there is only one, and still counts as rare; a library
  // of one chunk must not lose the match.
  const auto hits = search("zidovudine dose", {1, 0});
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_TRUE(hits[0].rare_word_match);
  // A query that shares no word with the chunk gets no rare word match.
  EXPECT_FALSE(search("unrelated words", {1, 0}).at(0).rare_word_match);
}

TEST_F(Library, IndexFollowsImportsDeletesAndOtherPrograms) {
  // Queries without a stored word: the order is the cosine's.
  add("a", {.title = "A"}, {{"first text", {1, 0}}});
  EXPECT_EQ(chunk_ids(search("first", {1, 0})), std::vector<long long>{1});
  add("b", {.title = "B"}, {{"second text", {0, 1}}});
  // "qqq" matches no stored word, so the cosine alone decides the order.
  EXPECT_EQ(sorted(chunk_ids(search("qqq", {1, 0}))), (std::vector<long long>{1, 2}));
  // Deleting a reference removes its chunks from the next search's results.
  delete_reference("a");
  EXPECT_EQ(chunk_ids(search("qqq", {1, 0})), std::vector<long long>{2});

  // Another program writes rows straight into the file: seen at the next search.
  testing::run_sql(database_path(), R"(
      INSERT INTO "references" (id, title, pdf_path, fulltext_path, created_at)
        VALUES ('outside', 'Written elsewhere', '', '', '2024-01-01T00:00:00+00:00');
      INSERT INTO chunks (reference_id, chunk_index, text, embedding)
        VALUES ('outside', 0, 'outside words', X'0000803F00000000');)");
  // The in-memory index picks up rows written by another connection at the next search. For the
  // query {1, 0}, the outside row's stored vector ranks above chunk 2, whose cosine is 0.
  auto hits = search("qqq", {1, 0});
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].reference_id, "outside");
  EXPECT_EQ(hits[0].title, "Written elsewhere");
  testing::run_sql(database_path(), R"(UPDATE "references" SET title = 'Renamed' WHERE id = 'outside')");
  // The title comes from the current database row, so an outside rename shows at once.
  EXPECT_EQ(search("qqq", {1, 0}).at(0).title, "Renamed");
  // SQLite leaves foreign keys off on each new connection, so this connection turns them on before
  // the delete; the test then expects the outside chunk to be gone as well.
  testing::run_sql(database_path(), "PRAGMA foreign_keys = ON; DELETE FROM \"references\" WHERE id = 'outside'");
  EXPECT_EQ(chunk_ids(search("qqq", {1, 0})), std::vector<long long>{2});
}

// With no model configured, retrieval must return nothing without loading a model when the library
// is empty or no chunk passes the filters; the status check at the end confirms the model was
// never touched.
TEST(NoModelWork, WhenNothingPasses) {
  testing::TempDir dir;
  testing::ScopedEnv model("CARREL_EMBEDDING_MODEL", std::nullopt);
  set_data_directory(dir.path());
  init_db();
  EXPECT_TRUE(retrieve_chunks("anything").empty());  // empty library
  insert_reference("r1", {.title = "T", .authors = {"Jane Doe"}, .year = 2020}, "", "");
  insert_chunks("r1", {{0, "some text", embedding_to_blob({1, 2, 3}), {}}});
  // The author filter matches no reference, so the query is never embedded.
  EXPECT_TRUE(retrieve_chunks("anything", 10, {.author = "nobody"}).empty());
  EXPECT_EQ(embedding_runtime_status().status, "not_loaded");
}

// A database from before windows and keyword entries: searchable at once on the chunks' own
// vectors, indexed in the background, and an interrupted build resumes where it stopped.
TEST(Upgrade, OldDatabaseIsIndexedAndAnInterruptedBuildResumes) {
  testing::TempDir dir;
  // The log, model cache and offline setting keep the model load local: the fixture cache prepared
  // below is the only source of model files.
  testing::ScopedEnv log("CARREL_SIDECAR_LOG", (dir.path() / "sidecar.log").string());
  testing::ScopedEnv cache("CARREL_MODEL_CACHE_DIR", (dir.path() / "models").string());
  testing::ScopedEnv offline("HF_HUB_OFFLINE", "1");
  testing::prepare_model_fixture_cache(dir.path() / "models");
  std::filesystem::create_directories(dir.path() / "data");
  // The rows are written with the old schema before init_db runs, so init_db sees a database in
  // its old form.
  std::string rows = testing::kLegacySchema;
  rows += R"(INSERT INTO "references" (id, title, pdf_path, fulltext_path, created_at)
      VALUES ('old', 'Legacy', '', '', '2020-01-01T00:00:00+00:00');)";
  // Chunk 7 is the only chunk that holds "metformin", and it is much longer than the others.
  const std::string long_text = [] {
    std::string t;
    for (int i = 0; i < 60; ++i) t += "Sentence " + std::to_string(i) + " about metformin and glucose control. ";
    return t;
  }();
  for (int i = 0; i < 20; ++i) {
    // Every legacy chunk stores the same short embedding blob.
    rows += "INSERT INTO chunks (reference_id, chunk_index, text, embedding) VALUES ('old', " + std::to_string(i) +
            ", '" + (i == 7 ? long_text : "chunk " + std::to_string(i) + " of the old library") + "', X'0000803F');";
  }
  testing::run_sql(dir.path() / "data" / "carrel.db", rows);
  set_data_directory(dir.path() / "data");
  init_db();

  EXPECT_EQ(index_counts().with_windows, 0);
  // With no windows built yet, all 20 chunks still pass an empty filter, so the library is
  // searchable at once.
  EXPECT_EQ(filter_chunk_ids({}).size(), 20u);  // searchable before any window exists

  // The model is gone half-way: keyword entries are all built, windows are not.
  {
    testing::ScopedEnv broken("CARREL_EMBEDDING_MODEL", "nobody/nothing");
    // A model that cannot be found makes the build throw after the keyword entries exist but
    // before any window is built; the next two checks confirm this.
    EXPECT_THROW(build_missing_index(), EmbeddingError);
  }
  IndexCounts counts = index_counts();
  EXPECT_EQ(counts.with_words, 20);
  EXPECT_EQ(counts.with_windows, 0);

  // The broken model setting ended with its scope, so this build finishes the windows left undone.
  build_missing_index();
  counts = index_counts();
  EXPECT_EQ(counts.chunks, 20);
  EXPECT_EQ(counts.with_windows, 20);
  EXPECT_TRUE(unindexed_chunks(0, 10).empty());
  const auto hits = retrieve_chunks("metformin", 3);
  ASSERT_FALSE(hits.empty());
  // After indexing, the only chunk holding the rare word ranks first.
  EXPECT_EQ(hits[0].chunk_index, 7);
  EXPECT_TRUE(hits[0].rare_word_match);
  // A build with nothing left to do changes nothing.
  build_missing_index();  // nothing left: no change
  EXPECT_EQ(index_counts().with_windows, 20);
}

TEST(Snippet, CollapsesAndCuts) {
  // Whitespace runs become one space and the ends are trimmed.
  EXPECT_EQ(make_snippet("  a\n\tb  "), "a b");
  std::string exact(520, 'x');
  // 520 code points is the longest text kept whole.
  EXPECT_EQ(make_snippet(exact), exact);
  std::string long_text(600, 'y');
  // Longer text keeps 519 code points plus "...", 522 in all.
  EXPECT_EQ(make_snippet(long_text), std::string(519, 'y') + "...");
  // Code points, not bytes; trailing space at the cut is removed.
  std::string cjk = text::to_utf8(std::u32string(518, U'研')) + " " + std::string(100, 'z');
  // 518 CJK code points plus a space are cut at 519, and the trailing space is then removed, so
  // the snippet ends "研...". Counting bytes instead would cut far earlier, since each CJK code
  // point takes three bytes in UTF-8.
  EXPECT_EQ(make_snippet(cjk), text::to_utf8(std::u32string(518, U'研')) + "...");
  // However long the input, the snippet is 522 code points.
  EXPECT_EQ(text::length(make_snippet(std::string(5000, 'q'))), 522u);
}

}  // namespace
}  // namespace carrel
