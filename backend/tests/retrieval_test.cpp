// Chunk retrieval: filters, ranking, numbering, snippets, and no model work when nothing passes.
#include "retrieval.hpp"

#include <gtest/gtest.h>

#include "repository.hpp"
#include "test_support.hpp"
#include "text.hpp"

namespace carrel {
namespace {

ChunkRow row(long long id, std::string authors_json, std::optional<long long> year, std::string keywords_json,
             std::string category, std::string text = "plain chunk text") {
  ChunkRow r;
  r.id = id;
  r.reference_id = "ref" + std::to_string(id);
  r.text = std::move(text);
  r.authors_json = std::move(authors_json);
  r.year = year;
  r.keywords_json = std::move(keywords_json);
  r.study_type_category = std::move(category);
  return r;
}

std::vector<long long> ids(const std::vector<ChunkRow>& rows) {
  std::vector<long long> out;
  for (const auto& r : rows) out.push_back(r.id);
  return out;
}

TEST(FilterChunks, EveryFilterAndItsReading) {
  const std::vector<ChunkRow> rows = {
      row(1, R"(["John Smith"])", 2020, R"(["Sepsis"])", "rct"),
      row(2, R"(["Ann Smithson", 7])", 2018, R"(["cardiology"])", "cohort", "mentions SEPSIS in passing"),
      row(3, "not json", std::nullopt, "{\"a\": 1}", ""),
      row(4, R"(["  ", "Lee"])", 2025, "[]", "other"),
  };
  using J = nlohmann::json;
  struct Case {
    const char* name;
    J filters;
    std::vector<long long> expected;
  };
  const std::vector<Case> cases = {
      {"no filters", nullptr, {1, 2, 3, 4}},
      {"empty object", J::object(), {1, 2, 3, 4}},
      {"author substring, case-insensitive", {{"author", " SMITH "}}, {1, 2}},
      {"author blank imposes nothing", {{"author", "   "}}, {1, 2, 3, 4}},
      {"tag in keywords or chunk text", {{"tag", "sepsis"}}, {1, 2}},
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
  for (const auto& c : cases) EXPECT_EQ(ids(filter_chunks(rows, c.filters)), c.expected) << c.name;
}

TEST(RankChunks, BestFirstStableNumberedWithSnippets) {
  std::vector<ChunkRow> rows;
  // Ten chunks; 2 and 5 share the best score, 7 has a zero vector.
  const std::vector<Vector> vectors = {{0, 1}, {0.5, 0.5}, {1, 0}, {-1, 0}, {0.2, 1}, {1, 0}, {0, -1}, {0, 0}, {0.9, 0.1}, {0.1, 0.9}};
  for (std::size_t i = 0; i < vectors.size(); ++i) {
    ChunkRow r = row(static_cast<long long>(i), R"(["A. Author", ""])", 2021, "[]", "rct",
                     "chunk\n\n  " + std::to_string(i));
    r.chunk_index = static_cast<long long>(i);
    r.embedding = embedding_to_blob(vectors[i]);
    rows.push_back(r);
  }
  auto top = rank_chunks({1, 0}, rows, 3);
  ASSERT_EQ(top.size(), 3u);
  EXPECT_EQ(top[0].chunk_id, 2);
  EXPECT_EQ(top[1].chunk_id, 5);
  EXPECT_EQ(top[2].chunk_id, 8);
  for (long long i = 0; i < 3; ++i) EXPECT_EQ(top[i].context_index, i + 1);
  EXPECT_FLOAT_EQ(top[0].score, 1.0);
  EXPECT_EQ(top[0].snippet, "chunk 2");
  EXPECT_EQ(top[0].text, "chunk\n\n  2");
  EXPECT_EQ(top[0].authors, std::vector<std::string>{"A. Author"});
  EXPECT_EQ(top[0].year, 2021);
  EXPECT_EQ(rank_chunks({1, 0}, rows, 100).size(), 10u);
  EXPECT_TRUE(rank_chunks({1, 0}, rows, 0).empty());

  rows[3].embedding = embedding_to_blob({1, 0, 0});
  EXPECT_THROW(rank_chunks({1, 0}, rows, 3), EmbeddingError);
  rows[3].embedding = "abc";
  EXPECT_THROW(rank_chunks({1, 0}, rows, 3), EmbeddingError);
}

TEST(Snippet, CollapsesAndCuts) {
  EXPECT_EQ(make_snippet("  a\n\tb  "), "a b");
  std::string exact(520, 'x');
  EXPECT_EQ(make_snippet(exact), exact);
  std::string long_text(600, 'y');
  EXPECT_EQ(make_snippet(long_text), std::string(519, 'y') + "...");
  // Code points, not bytes; trailing space at the cut is removed.
  std::string cjk = text::to_utf8(std::u32string(518, U'研')) + " " + std::string(100, 'z');
  EXPECT_EQ(make_snippet(cjk), text::to_utf8(std::u32string(518, U'研')) + "...");
  EXPECT_EQ(text::length(make_snippet(std::string(5000, 'q'))), 522u);
}

TEST(RetrieveChunks, NothingPassingMeansNoModelWork) {
  testing::TempDir dir;
  testing::ScopedEnv model("CARREL_EMBEDDING_MODEL", std::nullopt);
  set_data_directory(dir.path());
  init_db();
  EXPECT_TRUE(retrieve_chunks("anything").empty());  // empty library
  insert_reference("r1", {{"title", "T"}, {"authors", {"Jane Doe"}}, {"year", 2020}}, "", "");
  insert_chunks("r1", {{0, "some text", embedding_to_blob({1, 2, 3})}});
  EXPECT_TRUE(retrieve_chunks("anything", 10, {{"author", "nobody"}}).empty());
  EXPECT_EQ(embedding_runtime_status().status, "not_loaded");
}

}  // namespace
}  // namespace carrel
