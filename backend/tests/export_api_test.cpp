// The real carrel-backend over HTTP: GET and POST /references/export and POST
// /references/bibliography.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "data_dir.hpp"
#include "repository.hpp"
#include "test_support.hpp"

using carrel::testing::BackendProcess;
using carrel::testing::TempDir;
using json = nlohmann::json;

namespace {

// One backend process and one data directory serve the whole suite. The three records are written
// once before any test runs, and every test here only requests exports or bibliographies of them.
class ExportApiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Held by raw pointer from SetUpTestSuite to TearDownTestSuite, where the backend is deleted
    // before the directory it runs in.
    dir_ = new TempDir();
    backend_ = new BackendProcess(dir_->path());
    // The store is written directly, as imports would have: r3 is the newest.
    carrel::set_data_directory(dir_->path() / "data");
    // Inserted in this order, r3 last. The expected default export order, r3 then r2 then r1,
    // depends on it.
    add("r1", "Zinc in colds", {"Young, Ann"}, 2020);
    add("r2", "Aspirin & stroke", {"Adams, Bo"}, 2019);
    add("r3", "Metformin", {"Mills, Cy"}, 2020);
  }
  static void TearDownTestSuite() {
    delete backend_;
    delete dir_;
  }

  static void add(const std::string& id, const std::string& title, const std::vector<std::string>& authors, int year) {
    carrel::insert_reference(id, {.title = title, .authors = authors, .year = year, .journal = "J"}, "", "");
  }

  // Callers dereference the result, so a request that gets no response is not guarded here.
  static httplib::Result get(const std::string& path) { return backend_->client()->Get(path); }

  // The titles of a CSL-JSON export, in order.
  static std::vector<std::string> exported_titles(const std::string& query) {
    auto res = get("/references/export?format=csl-json&" + query);
    // EXPECT, not ASSERT: gtest's ASSERT macros return from the function and so need a void return
    // type.
    EXPECT_EQ(res->status, 200) << query << ": " << res->body;
    std::vector<std::string> titles;
    // Expects a JSON array whose items each carry a string "title".
    for (const json& item : json::parse(res->body)) titles.push_back(item["title"]);
    return titles;
  }

  static inline TempDir* dir_ = nullptr;
  static inline BackendProcess* backend_ = nullptr;
};

TEST_F(ExportApiTest, FilesOfEachFormat) {
  // /references/export is not taken for the detail of a reference named "export".
  struct Case {
    std::string format, media_type, file_name, start;
  };
  // The BibTeX body opens with r3's key, mills2020, because r3 comes first by default. RIS lines
  // end in CRLF, and CSL-JSON begins as a pretty-printed array.
  const Case cases[] = {
      {"bibtex", "application/x-bibtex; charset=utf-8", "carrel-references.bib", "@article{mills2020,\n"},
      {"ris", "application/x-research-info-systems; charset=utf-8", "carrel-references.ris", "TY  - JOUR\r\n"},
      {"csl-json", "application/vnd.citationstyles.csl+json; charset=utf-8", "carrel-references.json", "[\n"},
  };
  for (const auto& c : cases) {
    auto res = get("/references/export?format=" + c.format);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(res->get_header_value("Content-Type"), c.media_type);
    EXPECT_EQ(res->get_header_value("Content-Disposition"), "attachment; filename=\"" + c.file_name + "\"");
    // Compares only as many leading bytes of the body as the expected start has.
    EXPECT_EQ(res->body.substr(0, c.start.size()), c.start) << res->body;
  }
}

TEST_F(ExportApiTest, FiltersOrderAndIds) {
  struct Case {
    std::string query;
    std::vector<std::string> titles;
  };
  // Ids repeated across two parameters keep their first position, giving r1, r3, r2. When ids are
  // given, sort still applies, so first_author puts Adams before Young.
  const Case cases[] = {
      {"", {"Metformin", "Aspirin & stroke", "Zinc in colds"}},        // the list's order: newest first
      {"year=2020&limit=1&offset=1", {"Metformin", "Zinc in colds"}},  // the whole list, not its page
      {"sort=title", {"Aspirin & stroke", "Metformin", "Zinc in colds"}},
      {"ids=r1,r3&ids=r2,r1", {"Zinc in colds", "Metformin", "Aspirin & stroke"}},  // as given, no repeats
      {"ids=r1&year=2019", {"Zinc in colds"}},                                      // ids win over filters
      {"ids=r1,r2&sort=first_author", {"Aspirin & stroke", "Zinc in colds"}},
  };
  for (const auto& c : cases) EXPECT_EQ(exported_titles(c.query), c.titles) << c.query;
}

TEST_F(ExportApiTest, Errors) {
  struct Case {
    std::string path;
    int status;
    json detail;
  };
  // Every problem is reported, not just the first, and here the bad year comes before the bad
  // format. "BibTeX" is rejected, so format names must match in case. "," leaves no ids after
  // validation. A single unknown id fails the whole request with 404, even though r1 exists.
  const Case cases[] = {
      {"/references/export", 422,
       json::parse(R"([{"type":"missing","loc":["query","format"],"msg":"Field required","input":null}])")},
      {"/references/export?format=BibTeX&year=x", 422,
       json::parse(
           R"([{"type":"int_parsing","loc":["query","year"],"msg":"Input should be a valid integer, unable to parse string as an integer","input":"x"},
                       {"type":"enum","loc":["query","format"],"msg":"Input should be 'bibtex', 'ris' or 'csl-json'","input":"BibTeX"}])")},
      {"/references/export?format=ris&ids=,", 422,
       json::parse(
           R"([{"type":"too_short","loc":["query","ids"],"msg":"List should have at least 1 item after validation, not 0","input":","}])")},
      {"/references/export?format=ris&ids=r1,nope", 404, "Reference not found."},
  };
  for (const auto& c : cases) {
    auto res = get(c.path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << c.path;
    // json equality compares arrays in order, so the order of the problems is checked too.
    EXPECT_EQ(json::parse(res->body)["detail"], c.detail) << c.path;
  }
}

TEST_F(ExportApiTest, Bibliography) {
  auto post = [](const json& body) {
    return backend_->client()->Post("/references/bibliography", body.dump(), "application/json");
  };
  // The repeated r3 appears once, and entries come out ordered by first author (Adams, Mills,
  // Young) rather than in request order. The text joins lines with newlines and has none at the
  // end. The HTML escapes the ampersand and italicises the journal.
  auto res = post({{"ids", {"r1", "r3", "r2", "r3"}}});
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(
      json::parse(res->body),
      json({{"text",
             "Adams, B. (2019). Aspirin & stroke. J.\nMills, C. (2020). Metformin. J.\n"
             "Young, A. (2020). Zinc in colds. J."},
            {"html",
             "<p>Adams, B. (2019). Aspirin &amp; stroke. <i>J</i>.</p>\n"
             "<p>Mills, C. (2020). Metformin. <i>J</i>.</p>\n<p>Young, A. (2020). Zinc in colds. <i>J</i>.</p>"}}));

  struct Case {
    json body;
    int status;
    std::string first_loc;
  };
  // An unknown id gives 404. An empty list, a missing field, a string in place of a list, or a
  // non-string element give 422. A bad element's index is joined to the field name, as in "ids.1".
  const Case cases[] = {
      {{{"ids", {"r1", "missing"}}}, 404, ""}, {{{"ids", json::array()}}, 422, "ids"}, {json::object(), 422, "ids"},
      {{{"ids", {"r1", 7}}}, 422, "ids.1"},    {{{"ids", "r1"}}, 422, "ids"},
  };
  for (const auto& c : cases) {
    auto r = post(c.body);
    EXPECT_EQ(r->status, c.status) << c.body;
    json detail = json::parse(r->body)["detail"];
    if (c.status == 404)
      EXPECT_EQ(detail, "Reference not found.");
    else
      EXPECT_EQ(detail[0]["loc"][1], c.first_loc) << c.body;
  }
}

// The POST body must produce byte-identical output and the same headers as the GET query. The
// repeated r1 adds nothing, and a null q and a limit of 1 change nothing, since the export takes
// the whole list.
TEST_F(ExportApiTest, PostAnswersTheFileGetAnswers) {
  struct Case {
    std::string query;
    json body;
  };
  const Case cases[] = {
      {"format=ris", {{"format", "ris"}}},
      {"format=csl-json&ids=r1,r3,r2", {{"format", "csl-json"}, {"ids", {"r1", "r3", "r2", "r1"}}}},
      {"format=bibtex&ids=r1,r2&sort=first_author",
       {{"format", "bibtex"}, {"ids", {"r1", "r2"}}, {"sort", "first_author"}}},
      {"format=csl-json&year=2020&sort=title&order=desc",
       {{"format", "csl-json"}, {"year", 2020}, {"sort", "title"}, {"order", "desc"}, {"q", nullptr}, {"limit", 1}}},
  };
  for (const auto& c : cases) {
    auto got = backend_->client()->Post("/references/export", c.body.dump(), "application/json");
    auto expected = get("/references/export?" + c.query);
    ASSERT_TRUE(got && expected);
    EXPECT_EQ(got->status, 200) << c.body << ": " << got->body;
    EXPECT_EQ(got->body, expected->body) << c.body;
    for (const char* header : {"Content-Type", "Content-Disposition"})
      EXPECT_EQ(got->get_header_value(header), expected->get_header_value(header)) << c.body;
  }
}

TEST_F(ExportApiTest, PostErrors) {
  using Locs = std::vector<std::vector<std::string>>;
  struct Case {
    json body;
    Locs locs;  // of each problem; none: 404
  };
  // Validation comes before lookup: the body with r1 and 2 reports format and ids.1, not a missing
  // reference. The year's problem is listed before that of ids.
  const Case cases[] = {
      {json::object(), {{"body", "format"}}},
      {{{"format", "ris"}, {"ids", json::array()}, {"year", "x"}}, {{"body", "year"}, {"body", "ids"}}},
      {{{"format", true}, {"ids", {"r1", 2}}}, {{"body", "format"}, {"body", "ids.1"}}},
      {{{"format", "ris"}, {"ids", {"r1", "nope"}}}, {}},
  };
  for (const auto& c : cases) {
    auto res = backend_->client()->Post("/references/export", c.body.dump(), "application/json");
    ASSERT_TRUE(res);
    json detail = json::parse(res->body)["detail"];
    // An empty loc list marks the one case that must pass validation and then fail on the unknown
    // id.
    if (c.locs.empty()) {
      EXPECT_EQ(res->status, 404);
      EXPECT_EQ(detail, "Reference not found.");
      continue;
    }
    EXPECT_EQ(res->status, 422) << c.body;
    Locs locs;
    // Each loc array converts to a vector of strings for the comparison.
    for (const json& problem : detail) locs.push_back(problem["loc"]);
    EXPECT_EQ(locs, c.locs) << c.body << ": " << detail;
  }
}

// A selection far longer than an address may be: 1,000 references written by another program.
TEST(ExportManyApiTest, PostExportsAThousandIdsInTheirOrder) {
  // Its own directory and backend, separate from the fixture's, both released when the test ends.
  TempDir dir;
  BackendProcess backend(dir.path());
  // The rows go straight into the SQLite file. A recursive CTE counts 1 to 1000, each id is i as
  // 32 zero-padded hex digits, and years cycle through 2000–2019.
  carrel::testing::run_sql(dir.path() / "data" / "carrel.db", R"(
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000)
    INSERT INTO "references" (id, title, authors, year, pdf_path, fulltext_path, created_at)
    SELECT printf('%032x', i), 'Title ' || i, '["Author, A."]', 2000 + i % 20, '', '', '2024-01-01T00:00:00+00:00'
    FROM n)");
  json ids = json::array();
  // Ids are sent from 1000 down to 1, and the export must keep that order, so the first item is
  // "Title 1000".
  for (int i = 1000; i >= 1; --i) {
    // Room for 32 hex digits plus the terminating NUL.
    char id[33];
    std::snprintf(id, sizeof id, "%032x", i);
    ids.push_back(id);
  }
  json body{{"format", "csl-json"}, {"ids", ids}};
  auto res = backend.client()->Post("/references/export", body.dump(), "application/json");
  ASSERT_TRUE(res);
  // Only the first 300 bytes of the body go into a failure message.
  ASSERT_EQ(res->status, 200) << res->body.substr(0, 300);
  json items = json::parse(res->body);
  ASSERT_EQ(items.size(), 1000u);
  EXPECT_EQ(items[0]["title"], "Title 1000");
  EXPECT_EQ(items[999]["title"], "Title 1");
  EXPECT_EQ(res->get_header_value("Content-Disposition"), "attachment; filename=\"carrel-references.json\"");
}

}  // namespace
