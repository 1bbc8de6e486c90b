// The real carrel-backend over HTTP: GET /references/export and POST /references/bibliography.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "data_dir.hpp"
#include "repository.hpp"
#include "test_support.hpp"

using carrel::testing::BackendProcess;
using carrel::testing::TempDir;
using json = nlohmann::json;

namespace {

class ExportApiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    backend_ = new BackendProcess(dir_->path());
    // The store is written directly, as imports would have: r3 is the newest.
    carrel::set_data_directory(dir_->path() / "data");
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

  static httplib::Result get(const std::string& path) { return backend_->client()->Get(path); }

  // The titles of a CSL-JSON export, in order.
  static std::vector<std::string> exported_titles(const std::string& query) {
    auto res = get("/references/export?format=csl-json&" + query);
    EXPECT_EQ(res->status, 200) << query << ": " << res->body;
    std::vector<std::string> titles;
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
    EXPECT_EQ(res->body.substr(0, c.start.size()), c.start) << res->body;
  }
}

TEST_F(ExportApiTest, FiltersOrderAndIds) {
  struct Case {
    std::string query;
    std::vector<std::string> titles;
  };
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
    EXPECT_EQ(json::parse(res->body)["detail"], c.detail) << c.path;
  }
}

TEST_F(ExportApiTest, Bibliography) {
  auto post = [](const json& body) {
    return backend_->client()->Post("/references/bibliography", body.dump(), "application/json");
  };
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

}  // namespace
