/*
 * Tests the reference repository against a real database file that each test creates in its own
 * temporary directory. The file is fresh for every test, and init_db is run on it before the test
 * body. The tests cover insert and read-back with normalised fields, JSON list fields, filters,
 * sorting and paging, facet counts, chunk storage with cascading deletes and all-or-nothing
 * inserts, study-type upkeep, and protection of edited fields. Raw SQL writes states the
 * repository never writes itself, such as old timestamps, broken JSON, foreign rows or older
 * schema versions. The upgrade tests then run init_db again and check that user_version reaches
 * schema_version().
 */
#include "repository.hpp"
#include "data_dir.hpp"

#include <gtest/gtest.h>

#include "library_backend.hpp"
#include "schema.hpp"
#include "test_support.hpp"

using namespace carrel;
using json = nlohmann::json;

namespace {

class RepositoryTest : public ::testing::Test {
 protected:
  // The data directory must be set before init_db, which creates the schema in that directory;
  // each test has its own TempDir, so no rows carry over between tests.
  void SetUp() override {
    set_data_directory(dir_.path() / "data");
    init_db();
  }

  // Builds the card from JSON so a test gives only the fields it cares about; the PDF and text
  // paths are placeholders derived from the id.
  ReferenceRecord add(const std::string& id, json card) {
    return insert_reference(id, information_card_from_json(card), "/x/" + id + ".pdf", "/x/" + id + ".txt");
  }

  // Runs raw SQL on the database file, for states the service itself never writes.
  void sql(const std::string& statement) { ASSERT_NO_THROW(carrel::testing::run_sql(database_path(), statement)); }

  // Sorted so that filter results are compared as sets, independent of list order.
  std::vector<std::string> ids(const ReferenceFilters& f) {
    std::vector<std::string> out;
    for (const auto& r : list_references(f)) out.push_back(r.id);
    std::sort(out.begin(), out.end());
    return out;
  }

  carrel::testing::TempDir dir_;
};

}  // namespace

// On an empty library, every facet list is empty and deleting an unknown id reports nothing
// removed.
TEST_F(RepositoryTest, EmptyLibrary) {
  EXPECT_TRUE(list_references().empty());
  auto index = library_facets();
  EXPECT_TRUE(index.authors.empty() && index.years.empty() && index.keywords.empty() && index.study_types.empty());
  EXPECT_FALSE(delete_reference("nope"));
}

// Authors are trimmed and blank ones dropped, while "5" is kept as a name. A key finding of only
// spaces is dropped. "Case Control" is stored as "case_control". created_at has 25 characters: 19
// for date and time to the second plus the 6-character "+00:00" offset.
TEST_F(RepositoryTest, InsertReadsBackEveryField) {
  auto r = insert_reference("a1",
                            {.title = "T",
                             .authors = {" Ann Lee ", "", "5"},
                             .year = 2020,
                             .doi = "10.1/x",
                             .volume = "3",
                             .study_type_category = "Case Control",
                             .key_findings = {"  "}},
                            "/x/a1.pdf", "/x/a1.txt");
  EXPECT_EQ(r.id, "a1");
  EXPECT_EQ(r.authors, (std::vector<std::string>{"Ann Lee", "5"}));
  EXPECT_EQ(r.year, 2020);
  EXPECT_EQ(r.journal, "");
  EXPECT_EQ(r.volume, "3");
  EXPECT_TRUE(r.keywords.empty());
  EXPECT_TRUE(r.key_findings.empty());
  EXPECT_EQ(r.study_type_category, "case_control");
  EXPECT_EQ(r.chunks_count, 0);
  EXPECT_EQ(r.created_at.size(), 25u);
  EXPECT_EQ(r.created_at.substr(19), "+00:00");
  // A second insert under an existing id throws DatabaseError.
  EXPECT_THROW(add("a1", json::object()), DatabaseError);  // ids are unique
}

TEST_F(RepositoryTest, ListFieldsEncodeWithSpacesAndUnescapedText) {
  // Encoding trims items, drops empty ones and writes non-ASCII text unescaped with ", " between
  // items. A value that is not an array encodes as "[]".
  EXPECT_EQ(encode_list_field(json{"王小明", " b ", ""}), R"(["王小明", "b"])");
  EXPECT_EQ(encode_list_field(json("x")), "[]");
  EXPECT_EQ(decode_list_field("not json"), std::vector<std::string>{});
  EXPECT_EQ(decode_list_field(R"({"a":1})"), std::vector<std::string>{});
  // Decoding keeps surrounding spaces, drops empty strings and turns the number 3 into "3"; text
  // that is not JSON, or JSON that is not an array, decodes to an empty list.
  EXPECT_EQ(decode_list_field(R"([" a ", "", 3])"), (std::vector<std::string>{" a ", "3"}));
}

// rnone has neither year nor study type, and r2021 has the unknown type "weird"; the cases below
// depend on how both are treated.
TEST_F(RepositoryTest, FiltersCombine) {
  add("r2019", {{"title", "Heart Failure Outcomes"},
                {"authors", {"John Smith"}},
                {"year", 2019},
                {"keywords", {"Cardiology"}},
                {"study_type_category", "cohort"}});
  add("r2020", {{"title", "Insulin"},
                {"authors", {"Mary Smithson"}},
                {"year", 2020},
                {"keywords", {"diabetes"}},
                {"abstract", "A 50% reduction"},
                {"study_type_category", "rct"}});
  add("r2021", {{"title", "Ünïcode Title"}, {"authors", {"李四"}}, {"year", 2021}, {"study_type_category", "weird"}});
  add("rnone", {{"title", "No year"}, {"journal", "The Lancet"}});

  struct Case {
    ReferenceFilters f;
    std::vector<std::string> expected;
  };
  // F runs a lambda over default filters, so each case sets only the fields it tests.
  auto F = [](auto fn) {
    ReferenceFilters f;
    fn(f);
    return f;
  };
  // The query is trimmed and matched without regard to ASCII case across title, journal and
  // abstract. A percent sign matches only itself.
  const Case cases[] = {
      {F([](auto& f) { f.q = "  HEART "; }), {"r2019"}},
      {F([](auto& f) { f.q = "lancet"; }), {"rnone"}},
      {F([](auto& f) { f.q = "50%"; }), {"r2020"}},
      {F([](auto& f) { f.q = "%"; }), {"r2020"}},  // a percent sign is itself, not a wildcard
      {F([](auto& f) { f.q = "ünïcode"; }), {}},   // the database folds ASCII letters only
      {F([](auto& f) { f.q = "ïCODE"; }), {"r2021"}},
      {F([](auto& f) { f.author = "smith"; }), {"r2019", "r2020"}},
      {F([](auto& f) { f.author = "李"; }), {"r2021"}},
      {F([](auto& f) {
         // An exact year takes precedence over year_min: 2020 with a minimum of 2021 still gives
         // r2020.
         f.year = 2020;
         f.year_min = 2021;
       }),
       {"r2020"}},
      {F([](auto& f) {
         f.year_min = 2020;
         f.year_max = 2021;
       }),
       {"r2020", "r2021"}},
      {F([](auto& f) {
         // A minimum above the maximum matches nothing rather than being swapped.
         f.year_min = 2021;
         f.year_max = 2020;
       }),
       {}},
      {F([](auto& f) { f.year_max = 2019; }), {"r2019"}},
      {F([](auto& f) { f.tag = "CARDIO"; }), {"r2019"}},
      {F([](auto& f) { f.study_type = "RCT"; }), {"r2020"}},
      {F([](auto& f) { f.study_type = "xyz"; }), {"r2021", "rnone"}},
      {F([](auto& f) {
         // Blank filter values are ignored, so all four rows match.
         f.study_type = "  ";
         f.author = "";
       }),
       {"r2019", "r2020", "r2021", "rnone"}},
  };
  // The case index in the message identifies which filter failed.
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(ids(cases[i].f), cases[i].expected) << "case " << i;
}

// Moving old's timestamp back makes the order independent of how close together the two inserts
// ran.
TEST_F(RepositoryTest, NewestFirst) {
  add("old", {{"title", "a"}});
  add("new", {{"title", "b"}});
  sql(R"(UPDATE "references" SET created_at = '2020-01-01T00:00:00+00:00' WHERE id = 'old')");
  auto list = list_references();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, "new");
}

TEST_F(RepositoryTest, IndexCountsAndOrders) {
  // Row c gets broken keywords JSON and an empty study type through raw SQL, to test how facets
  // treat them.
  add("a", {{"authors", {"bob", "Alice"}}, {"year", 2020}, {"keywords", {"x"}}, {"study_type_category", "rct"}});
  add("b", {{"authors", {"Bob", "alice"}}, {"year", 2021}, {"study_type_category", "meta_analysis"}});
  add("c", {{"authors", {"Alice"}}, {"year", 2020}});
  sql(R"(UPDATE "references" SET keywords = '{broken', study_type_category = '' WHERE id = 'c')");
  auto index = library_facets();
  std::vector<std::pair<std::string, long long>> authors;
  for (auto& a : index.authors) authors.emplace_back(a.name, a.count);
  // "Alice" leads by count; the rest tie at one and sort by lower-cased name, keeping the order in
  // which the newest-first list met them ("Bob" in b before "bob" in a).
  EXPECT_EQ(authors,
            (std::vector<std::pair<std::string, long long>>{{"Alice", 2}, {"alice", 1}, {"Bob", 1}, {"bob", 1}}));
  // Years come newest first: 2021, then 2020 with a count of 2.
  ASSERT_EQ(index.years.size(), 2u);
  EXPECT_EQ(index.years[0].year, 2021);
  EXPECT_EQ(index.years[1].count, 2);
  // Only "x" is counted: b has no keywords, and c's broken JSON yields none.
  ASSERT_EQ(index.keywords.size(), 1u);
  std::vector<std::string> types;
  for (auto& t : index.study_types) types.push_back(t.name);
  // c's empty study type is counted as "other".
  EXPECT_EQ(types, (std::vector<std::string>{"meta_analysis", "rct", "other"}));
}

TEST_F(RepositoryTest, ChunksCascadeAndIdsAreNeverReused) {
  add("a", {{"title", "a"}});
  add("b", {{"title", "b"}});
  // Each chunk gives its index, text, embedding bytes and pages; the count of rows written is
  // returned. Embeddings are bytes, so the all-NUL value must read back intact.
  EXPECT_EQ(insert_chunks("b", {{1, "b1", "\x01\x02\x03\x04", {}}, {0, "b0", std::string(4, '\0'), {}}}), 2u);
  EXPECT_EQ(insert_chunks("a", {{0, "a0", "abcd", {}}}), 1u);
  auto rows = read_all_chunks();
  ASSERT_EQ(rows.size(), 3u);
  // Rows come back by reference and then chunk index: a's chunk first, although it was inserted
  // last, then b0 before b1.
  EXPECT_EQ(rows[0].reference_id, "a");
  EXPECT_EQ(rows[1].text, "b0");
  EXPECT_EQ(rows[1].embedding, std::string(4, '\0'));
  EXPECT_EQ(get_reference("b")->chunks_count, 2);

  // Deleting returns the removed record with its chunk count of 2, and b's chunks go with it,
  // leaving only a's.
  auto removed = delete_reference("b");
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->chunks_count, 2);
  EXPECT_EQ(read_all_chunks().size(), 1u);
  long long max_before = rows[2].id;
  insert_chunks("a", {{1, "a1", "abcd", {}}});
  // A new chunk gets an id above the largest id seen before the delete, so ids of deleted chunks
  // are not handed out again.
  EXPECT_GT(read_all_chunks().back().id, max_before);
  EXPECT_THROW(insert_chunks("missing", {{0, "x", "abcd", {}}}), DatabaseError);  // foreign key
}

TEST_F(RepositoryTest, InsertChunksIsAllOrNothing) {
  add("a", {{"title", "a"}});
  // The trigger aborts only the row with chunk_index 1. Since a0 is not kept either, the whole
  // batch must run as one transaction.
  sql("CREATE TRIGGER no_second BEFORE INSERT ON chunks WHEN NEW.chunk_index = 1 BEGIN SELECT RAISE(ABORT, 'boom'); "
      "END");
  EXPECT_THROW(insert_chunks("a", {{0, "a0", "abcd", {}}, {1, "a1", "abcd", {}}}), DatabaseError);
  EXPECT_TRUE(read_all_chunks().empty());
}

TEST_F(RepositoryTest, CategoryMaintenance) {
  add("a", {{"title", "a"}, {"study_type_category", "rct"}});
  add("b", {{"title", "b"}});
  sql(R"(UPDATE "references" SET study_type_category = '' WHERE id = 'b')");
  // An empty study type counts as missing; the record listed reports it as "other".
  auto missing = references_missing_study_type_category();
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0].study_type_category, "other");
  // The given category is normalised on write: "Cross-Sectional" becomes "cross_sectional", after
  // which nothing is missing.
  update_reference_study_type_category("b", "Cross-Sectional");
  EXPECT_EQ(get_reference("b")->study_type_category, "cross_sectional");
  EXPECT_TRUE(references_missing_study_type_category().empty());
}

TEST(RepositoryUpgrade, OlderFileGainsColumns) {
  carrel::testing::TempDir dir;
  std::filesystem::create_directories(dir.path() / "data");
  // The older-schema file and its row are written before set_data_directory, so init_db meets an
  // existing database at user_version 0.
  carrel::testing::run_sql(dir.path() / "data" / "carrel.db", std::string(carrel::testing::kLegacySchema) + R"(
    INSERT INTO "references" (id, title, authors, year, pdf_path, fulltext_path, created_at)
      VALUES ('old1', 'Legacy', '["A"]', 2010, '/p', '/t', '2020-01-01T00:00:00+00:00');)");

  set_data_directory(dir.path() / "data");
  const auto db_file = dir.path() / "data" / "carrel.db";
  EXPECT_EQ(carrel::testing::query_scalar(db_file, "PRAGMA user_version"), 0);
  init_db();
  init_db();  // a second start changes nothing
  EXPECT_EQ(carrel::testing::query_scalar(db_file, "PRAGMA user_version"), schema_version());
  auto r = get_reference("old1");
  ASSERT_TRUE(r);
  // Columns added by the upgrade read back as defaults: "other" for study type and empty strings
  // for volume and pages. The filter on "other" finds the row.
  EXPECT_EQ(r->study_type_category, "other");
  EXPECT_EQ(r->volume, "");
  EXPECT_EQ(r->pages, "");
  ReferenceFilters f;
  f.study_type = "other";
  EXPECT_EQ(list_references(f).size(), 1u);
}

TEST_F(RepositoryTest, PagesInEveryOrder) {
  add("a", {{"title", "beta"}, {"year", 2020}, {"authors", {"Zhou, L."}}});
  add("b", {{"title", "Alpha"}, {"authors", json::array()}});
  add("c", {{"title", ""}, {"year", 2022}, {"authors", {"adams, K."}}});
  add("d", {{"title", "gamma"}, {"year", 2020}, {"authors", {"Brown, T."}}});
  using S = ReferenceSort;
  struct Case {
    ListOrder order;
    ListWindow window;
    std::string expected;  // ids in order
  };
  for (const Case& c : std::vector<Case>{
           {{S::added, true}, {}, "dcba"},
           {{S::added, false}, {}, "abcd"},
           {{S::year, true}, {}, "cdab"},  // the same year: newest first; no year: last
           {{S::year, false}, {}, "dacb"},
           {{S::title, false}, {}, "badc"},  // case-insensitive; no title: last
           {{S::title, true}, {}, "dabc"},
           {{S::first_author, false}, {}, "cdab"},
           {{S::first_author, true}, {}, "adcb"},
           {{S::added, true}, {2, 1}, "cb"},
           {{S::added, true}, {std::nullopt, 3}, "a"},
           {{S::added, true}, {5, 10}, ""},
       }) {
    ReferencePage page = list_references_page({}, c.order, c.window);
    std::string got;
    for (const auto& r : page.records) got += r.id;
    EXPECT_EQ(got, c.expected) << static_cast<int>(c.order.sort) << (c.order.descending ? " desc" : " asc");
    EXPECT_EQ(page.total, 4);
  }
  ReferenceFilters in_2020;
  in_2020.year = 2020;
  // total counts every filtered row, 2 in 2020, even when the window holds only one.
  EXPECT_EQ(list_references_page(in_2020, {S::title, false}, {1, 0}).total, 2);
  // Unknown ids are dropped, and the rest are sorted by the given order: c (2022) before a (2020),
  // with total 2.
  ReferencePage chosen = references_in_order({"a", "c", "missing"}, {S::year, true}, {});
  ASSERT_EQ(chosen.records.size(), 2u);
  EXPECT_EQ(chosen.records[0].id, "c");
  EXPECT_EQ(chosen.total, 2);
}

TEST_F(RepositoryTest, CorrectedFieldsAreMarkedAndKeptFromReclassification) {
  add("a", {{"title", "t"}, {"study_type_category", "cohort"}});
  auto record =
      update_reference_fields("a", {{"study_type_category", "rct"}, {"keywords", {"x", "y"}}, {"year", 2001}});
  ASSERT_TRUE(record);
  // edited_fields lists the changed field names in sorted order.
  EXPECT_EQ(record->edited_fields, (std::vector<std::string>{"keywords", "study_type_category", "year"}));
  EXPECT_EQ(record->keywords, (std::vector<std::string>{"x", "y"}));
  update_reference_study_type_category("a", "meta_analysis");
  // Because study_type_category was edited, a later reclassification leaves it as "rct".
  EXPECT_EQ(get_reference("a")->study_type_category, "rct");
  EXPECT_FALSE(update_reference_fields("missing", {{"title", "x"}}));
  // A key that is not a known field name is refused with std::invalid_argument, and nothing is
  // written: the title stays "t".
  EXPECT_THROW(update_reference_fields("a", {{"title\" = 'x', \"doi", "x"}}), std::invalid_argument);
  EXPECT_EQ(get_reference("a")->title, "t");
}

// Migration 2: keys kept under the earlier name rules ("World Health Organization" under
// "Organization") are made again, so the organisation sorts by its whole name.
TEST_F(RepositoryTest, FirstAuthorKeysOfEarlierRulesAreMadeAgain) {
  add("who", {{"title", "t"}, {"authors", {"World Health Organization"}}});
  add("pan", {{"title", "t"}, {"authors", {"Peter Pan"}}});
  // Setting the old key and user_version 1 makes the file look as if it had been written under the
  // earlier rules. init_db must then remake the keys. Under "organization" the order would be "who
  // pan"; with the whole name "world health organization" it becomes "pan who".
  sql(R"(UPDATE "references" SET sort_first_author = 'organization' WHERE id = 'who';
         PRAGMA user_version = 1;)");
  init_db();
  std::string got;
  for (const auto& r : list_references_page({}, {ReferenceSort::first_author, false}, {}).records) got += r.id + " ";
  EXPECT_EQ(got, "pan who ");
  EXPECT_EQ(carrel::testing::query_scalar(database_path(), "PRAGMA user_version"), schema_version());
}

TEST_F(RepositoryTest, SortKeysFollowEveryWriter) {
  // Numbers in titles compare by value: "第 49 號" sorts before "第 399 號", and later "Trial 2",
  // "Trial 10", "Trial 20" keep that order.
  add("a", {{"title", "第 399 號"}, {"authors", {"Zoe Adams"}}});
  add("b", {{"title", "第 49 號"}, {"authors", {"Ana Garcia", "Zed Aaron"}}});
  // Another program writes a row of its own and changes one of ours.
  sql(R"(INSERT INTO "references" (id, title, authors, pdf_path, fulltext_path, created_at)
         VALUES ('c', 'Trial 2', '["王小明"]', '/p', '/t', '2020-01-01T00:00:00+00:00'))");
  using S = ReferenceSort;
  auto order = [](S sort) {
    std::string got;
    for (const auto& r : list_references_page({}, {sort, false}, {}).records) got += r.id;
    return got;
  };
  // First-author keys use the surname: adams (a), garcia (b), then the row c written by raw SQL
  // with a CJK name.
  EXPECT_EQ(order(S::first_author), "abc");
  EXPECT_EQ(order(S::title), "cba");
  // After a's author is changed by raw SQL to "Zhou, L." and b is retitled through the repository,
  // both sort orders reflect the new values. This means the keys track writes from either side.
  sql(R"(UPDATE "references" SET authors = '["Zhou, L."]', title = 'Trial 20' WHERE id = 'a')");
  update_reference_fields("b", {{"title", "Trial 10"}});
  EXPECT_EQ(order(S::first_author), "bac");
  EXPECT_EQ(order(S::title), "cba");
  // Descending by title: Trial 20 (a), Trial 10 (b), Trial 2 (c).
  EXPECT_EQ(list_reference_ids({}, {S::title, true}), (std::vector<std::string>{"a", "b", "c"}));

  std::vector<std::string> facet;
  for (const auto& author : library_facets().authors) facet.push_back(author.name);
  // All four authors have a count of 1, and they fall in surname order: Aaron, Garcia, Zhou, then
  // the CJK name.
  EXPECT_EQ(facet, (std::vector<std::string>{"Zed Aaron", "Ana Garcia", "Zhou, L.", "王小明"}));
}
