// The real carrel-backend over HTTP: application frame, loopback guards and library endpoints.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "data_dir.hpp"
#include "repository.hpp"
#include "storage.hpp"
#include "test_support.hpp"

using carrel::testing::BackendProcess;
using carrel::testing::TempDir;
using json = nlohmann::json;

namespace {

// One backend process and one data directory serve every test in the suite, so references persist
// from test to test. Later tests narrow their queries with q, author or year, and several delete
// what they add.
class ServiceTest : public ::testing::Test {
 protected:
  // Created once for the suite; the backend is started on the temporary directory, which is
  // created first.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    backend_ = new BackendProcess(dir_->path());
    // The tests write the store directly, as an import would have.
    carrel::set_data_directory(dir_->path() / "data");
  }
  // Deleted in the reverse order of creation, so the backend goes before the directory it uses.
  static void TearDownTestSuite() {
    delete backend_;
    delete dir_;
  }

  // Checks the response exists, its status and its JSON content type, then parses the body. A
  // missing response gives null instead of a parse.
  static json get_json(const std::string& path, int expected_status = 200) {
    auto res = backend_->client()->Get(path);
    EXPECT_TRUE(res);
    if (!res) return nullptr;
    EXPECT_EQ(res->status, expected_status) << path << ": " << res->body;
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    return json::parse(res->body);
  }

  static std::string add_reference(const std::string& id, const json& card) {
    // The text is 3000 'x' followed by one CJK character, so the 2500-character preview checked
    // later holds only 'x'.
    auto [pdf, text] = carrel::save_reference_files(id, std::string("p.pdf"), carrel::testing::incoming_pdf("%PDF"),
                                                    std::string(3000, 'x') + "中");
    carrel::insert_reference(id, carrel::information_card_from_json(card), pdf, text);
    // Returns the path of the saved text file, so a test can remove it.
    return text;
  }

  static inline TempDir* dir_ = nullptr;
  static inline BackendProcess* backend_ = nullptr;
};

}  // namespace

TEST_F(ServiceTest, HealthReportsEveryField) {
  // The backend uses the temporary directory's data and models subdirectories, which the db_path
  // and embedding_cache_dir checks below rely on.
  json h = get_json("/health");
  EXPECT_EQ(h["status"], "ok");
  EXPECT_EQ(h["service"], "carrel");
  EXPECT_EQ(h["version"], CARREL_VERSION);
  EXPECT_EQ(h["db_path"], (dir_->path() / "data" / "carrel.db").string());
  EXPECT_EQ(h["embedding_model"], "sentence-transformers/paraphrase-multilingual-MiniLM-L12-v2");
  EXPECT_EQ(h["embedding_cache_dir"], (dir_->path() / "models").string());
  for (const char* key : {"embedding_status", "embedding_error"}) EXPECT_TRUE(h[key].is_string());
  EXPECT_TRUE(h["embedding_download"].is_null());
  // Background indexing may be at any stage when this runs, so the index and page map statuses are
  // checked against every allowed value.
  EXPECT_TRUE(h["index_status"] == "loading" || h["index_status"] == "building" || h["index_status"] == "ready");
  EXPECT_TRUE(h["index_progress"]["done"].is_number_integer() && h["index_progress"]["total"].is_number_integer());
  EXPECT_TRUE(h["index_error"].is_string());
  EXPECT_TRUE(h["page_maps"]["status"] == "building" || h["page_maps"]["status"] == "ready");
  EXPECT_TRUE(h["page_maps"]["done"].is_number_integer() && h["page_maps"]["total"].is_number_integer());
  EXPECT_EQ(h["cards_pending"], 0);
  EXPECT_TRUE(h["chunks_total"].is_number_integer());
  EXPECT_TRUE(h["notices"]["status"].is_string() && h["notices"]["due"].is_number_integer());
  EXPECT_EQ(h["recognition"], json::array());
  // Exactly 17 keys, so adding or dropping a health field fails the test.
  EXPECT_EQ(h.size(), 17u);
}

TEST_F(ServiceTest, FrameErrors) {
  struct Case {
    std::string method, path;
    int status;
    json detail;
  };
  // A known path with the wrong method gives 405, an unknown path 404. GET /references/import
  // reaches the by-id handler with the id "import", which is why its detail is the reference
  // message.
  const Case cases[] = {
      {"GET", "/nowhere", 404, "Not Found"},
      {"DELETE", "/index", 405, "Method Not Allowed"},
      {"POST", "/health", 405, "Method Not Allowed"},
      {"GET", "/references/import", 404, "Reference not found."},
      {"DELETE", "/references/0123", 404, "Reference not found."},
  };
  for (const auto& c : cases) {
    httplib::Request req;
    req.method = c.method;
    req.path = c.path;
    // send takes a request built by hand, so any method can be tried against any path.
    auto res = backend_->client()->send(req);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(json::parse(res->body)["detail"], c.detail) << c.method << " " << c.path;
  }
  // Both bad query values are reported, in the order of their parameters, each located as
  // ["query", name].
  json bad = get_json("/references?year=abc&year_max=1.5", 422);
  ASSERT_EQ(bad["detail"].size(), 2u);
  EXPECT_EQ(bad["detail"][0]["loc"], json({"query", "year"}));
  EXPECT_EQ(bad["detail"][1]["loc"], json({"query", "year_max"}));
}

TEST_F(ServiceTest, LoopbackGuardsAndCrossOrigin) {
  auto client = backend_->client();
  // Another site's page, directly or through a name re-pointed at the loopback address.
  auto foreign = client->Get("/references", httplib::Headers{{"Origin", "http://evil.example"}});
  EXPECT_EQ(foreign->status, 403);
  // The port is the backend's own; only the host name differs, and that alone is refused.
  auto rebound =
      client->Get("/references", httplib::Headers{{"Host", "evil.example:" + std::to_string(backend_->port())}});
  EXPECT_EQ(rebound->status, 403);
  // The loopback address with a port other than the backend's is refused as well.
  auto other_port = client->Get("/health", httplib::Headers{{"Host", "127.0.0.1:1"}});
  EXPECT_EQ(other_port->status, 403);
  // An Origin of "null" is refused even for a preflight.
  auto refused_preflight =
      client->Options("/chat", httplib::Headers{{"Origin", "null"}, {"Access-Control-Request-Method", "POST"}});
  EXPECT_EQ(refused_preflight->status, 403);

  auto preflight =
      client->Options("/references/abc", httplib::Headers{{"Origin", "carrel://localhost"},
                                                          {"Access-Control-Request-Method", "DELETE"},
                                                          {"Access-Control-Request-Headers", "content-type"}});
  // For the app's own origin, the preflight echoes the origin and the requested headers, lists
  // DELETE among the allowed methods and sends no credentials header.
  ASSERT_EQ(preflight->status, 200);
  EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Origin"), "carrel://localhost");
  EXPECT_NE(preflight->get_header_value("Access-Control-Allow-Methods").find("DELETE"), std::string::npos);
  EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Headers"), "content-type");
  EXPECT_FALSE(preflight->has_header("Access-Control-Allow-Credentials"));

  // A Host of localhost on the backend's port passes the host check.
  auto allowed = client->Get("/health", httplib::Headers{{"Origin", "carrel://localhost"},
                                                         {"Host", "localhost:" + std::to_string(backend_->port())}});
  ASSERT_EQ(allowed->status, 200);
  EXPECT_EQ(allowed->get_header_value("Access-Control-Allow-Origin"), "carrel://localhost");
  // The development server's address is allowed only in a development run (CARREL_DEV=1).
  EXPECT_EQ(client->Get("/health", httplib::Headers{{"Origin", "http://localhost:5173"}})->status, 403);
  // A request without an Origin gets no CORS header at all.
  auto no_origin = client->Get("/health");
  EXPECT_FALSE(no_origin->has_header("Access-Control-Allow-Origin"));
}

TEST_F(ServiceTest, JsonEndpointsRefuseOtherContentTypes) {
  // A cross-site form can post only these types; none of them reaches a JSON handler.
  for (const char* type : {"text/plain", "application/x-www-form-urlencoded"}) {
    for (const char* path : {"/extract", "/references/import_path", "/search/semantic", "/chat"}) {
      // The body names a system file path; a 415 shows it never reached a handler that would read
      // it.
      auto res = backend_->client()->Post(path, R"({"path": "/etc/passwd", "full_text": "x"})", type);
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, 415) << path << " " << type;
      EXPECT_EQ(json::parse(res->body)["detail"], "Content-Type must be application/json.");
    }
  }
  // The list is still empty, so no import ran. This check relies on the test running before the
  // tests that add references.
  EXPECT_EQ(get_json("/references").size(), 0u);
}

TEST_F(ServiceTest, BodiesTooDeepOrTooLargeAreRefusedAndTheServiceGoesOn) {
  auto post = [](const std::string& path, const std::string& body) {
    return backend_->client()->Post(path, body, "application/json");
  };
  // 100000 nested brackets must be refused without exhausting the stack; the limit is 64 levels.
  const std::string deep = "{\"query\": " + std::string(100000, '[') + std::string(100000, ']') + "}";
  auto res = post("/search/semantic", deep);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 422);
  EXPECT_EQ(json::parse(res->body)["detail"][0]["msg"], "JSON nests deeper than 64 levels");
  // Brackets inside strings are text, not nesting.
  res = post("/search/semantic", R"({"query": ")" + std::string(1000, '[') + R"(", "limit": 0})");
  EXPECT_EQ(res->status, 422);
  EXPECT_EQ(json::parse(res->body)["detail"][0]["loc"][1], "limit");

  // 2u << 20 is 2 MiB of 'x', over /chat's 1 MiB limit.
  res = post("/chat", R"({"question": ")" + std::string(2u << 20, 'x') + R"("})");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 413);
  EXPECT_EQ(json::parse(res->body)["detail"], "Request body is larger than 1 MiB.");
  // A whole article's text may be sent for extraction.
  res = post("/extract", R"({"full_text": ")" + std::string(2u << 20, 'x') + R"("})");
  ASSERT_TRUE(res);
  EXPECT_NE(res->status, 413);
  // The service still answers after the refused bodies.
  EXPECT_EQ(get_json("/health")["status"], "ok");
}

TEST_F(ServiceTest, LibraryEndpoints) {
  std::string text_path = add_reference("aa11", {{"title", "Statins"},
                                                 {"authors", {"Ann Lee"}},
                                                 {"year", 2021},
                                                 {"keywords", {"lipids"}},
                                                 {"study_type_category", "rct"}});
  add_reference("bb22", {{"title", "No year"}});

  // A q of two encoded spaces imposes nothing, so both references are listed.
  json list = get_json("/references?q=%20%20");
  ASSERT_EQ(list.size(), 2u);
  json byid;
  for (auto& r : list) byid[r["id"].get<std::string>()] = r;
  EXPECT_TRUE(byid["bb22"]["year"].is_null());
  // Parsed as ordered_json so the detail record's keys can be checked in the order the server
  // wrote them.
  auto ordered = nlohmann::ordered_json::parse(backend_->client()->Get("/references/bb22")->body);
  std::vector<std::string> keys;
  for (auto& [k, v] : ordered.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id",
                                            "title",
                                            "authors",
                                            "year",
                                            "journal",
                                            "doi",
                                            "volume",
                                            "issue",
                                            "pages",
                                            "abstract",
                                            "keywords",
                                            "study_type",
                                            "study_type_category",
                                            "key_findings",
                                            "pdf_path",
                                            "fulltext_path",
                                            "created_at",
                                            "chunks_count",
                                            "card_source",
                                            "card_pending",
                                            "ocr_pages",
                                            "notices",
                                            "fulltext_preview",
                                            "edited_fields",
                                            "duplicates",
                                            "duplicates_more"}));
  EXPECT_EQ(get_json("/references?q=statin&year_min=2020").size(), 1u);
  EXPECT_EQ(get_json("/references?study_type=RCT&author=ann").size(), 1u);

  json detail = get_json("/references/aa11");
  // The preview is the first 2500 characters of the saved text.
  EXPECT_EQ(detail["fulltext_preview"], std::string(2500, 'x'));
  json index = get_json("/index");
  // bb22 has no study type category and is counted as "other".
  EXPECT_EQ(index["study_types"], json::parse(R"([{"name":"rct","count":1},{"name":"other","count":1}])"));

  // With its text file gone, the reference's preview becomes empty.
  std::filesystem::remove(text_path);
  EXPECT_EQ(get_json("/references/aa11")["fulltext_preview"], "");

  // Deleting returns a status body and removes the reference's raw directory; a second delete is
  // 404, and bb22 stays in the library for later tests.
  auto del = backend_->client()->Delete("/references/aa11");
  ASSERT_EQ(del->status, 200);
  EXPECT_EQ(json::parse(del->body), json::parse(R"({"status":"deleted","id":"aa11"})"));
  EXPECT_FALSE(std::filesystem::exists(carrel::raw_directory() / "aa11"));
  EXPECT_EQ(backend_->client()->Delete("/references/aa11")->status, 404);
  EXPECT_EQ(get_json("/references").size(), 1u);
}

TEST_F(ServiceTest, ListPagesSortsAndCounts) {
  for (const auto& [id, title, year] : std::vector<std::tuple<std::string, std::string, int>>{
           {"p1", "Paging alpha", 2019}, {"p2", "Paging beta", 2023}, {"p3", "Paging gamma", 2021}}) {
    add_reference(id, {{"title", title}, {"year", year}});
  }
  struct Case {
    std::string query;
    std::vector<std::string> ids;
    std::string total;
  };
  // Worked orders: sort=year runs newest first (2023, 2021, 2019); sort=title runs A to Z, and
  // desc with offset 1 skips gamma. year_min=2020 drops p1 and bb22, which has no year. Without
  // sort, keyword matches run newest first (p3, p2, p1), so offset 2 gives p1. X-Total-Count
  // counts the matches before limit and offset.
  for (const Case& c : std::vector<Case>{
           {"q=paging&sort=year", {"p2", "p3", "p1"}, "3"},
           {"q=paging&sort=title&limit=2", {"p1", "p2"}, "3"},
           {"q=paging&sort=title&order=desc&limit=2&offset=1", {"p2", "p1"}, "3"},
           {"year_min=2020&sort=year&order=asc", {"p3", "p2"}, "2"},
           {"q=paging&limit=1&offset=2", {"p1"}, "3"},  // keyword matches newest first
       }) {
    // The Origin header makes the response carry the CORS expose header checked below.
    auto res = backend_->client()->Get("/references?" + c.query, httplib::Headers{{"Origin", "carrel://localhost"}});
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << c.query << ": " << res->body;
    std::vector<std::string> ids;
    for (const json& r : json::parse(res->body)) ids.push_back(r["id"]);
    EXPECT_EQ(ids, c.ids) << c.query;
    EXPECT_EQ(res->get_header_value("X-Total-Count"), c.total) << c.query;
    EXPECT_EQ(res->get_header_value("Access-Control-Expose-Headers"), "X-Total-Count, Content-Disposition");
  }
  // All four bad parameters are reported together, in the order limit, offset, sort, order.
  json problems = get_json("/references?limit=0&offset=-1&sort=rank&order=up", 422)["detail"];
  std::vector<std::string> fields;
  for (const json& p : problems) fields.push_back(p["loc"][1]);
  EXPECT_EQ(fields, (std::vector<std::string>{"limit", "offset", "sort", "order"}));
  EXPECT_EQ(problems[2]["msg"], "Input should be 'added', 'year', 'title' or 'first_author'");
  for (const char* id : {"p1", "p2", "p3"}) backend_->client()->Delete(std::string("/references/") + id);
}

TEST_F(ServiceTest, IdsOfARangeFollowTheListOrder) {
  for (const auto& [id, title, author] :
       std::vector<std::tuple<std::string, std::string, std::string>>{{"g1", "Range 10", "Ranger, Zed"},
                                                                      {"g2", "Range 9", "Ranger, Al"},
                                                                      {"g3", "Range 100", "Ranger, Bo"},
                                                                      {"g4", "Range 1", "Ranger, Cy"},
                                                                      {"g5", "Range 2", "Other, Di"}}) {
    add_reference(id, {{"title", title}, {"authors", {author}}});
  }
  struct Case {
    std::string query;
    std::vector<std::string> ids;
  };
  // Titles sort by their numbers' values: Range 1 (g4), 9 (g2), 10 (g1), 100 (g3); g5 is filtered
  // out by the author. A range given backwards, g3 to g2, comes back in the list's order. In
  // first_author desc (Zed, Cy, Bo, Al), g1 to g4 gives g1, g4, and limit=1 does not cut the
  // range.
  for (const Case& c : std::vector<Case>{
           {"author=Ranger&sort=title&from=g4&to=g3", {"g4", "g2", "g1", "g3"}},  // numbers by value
           {"author=Ranger&sort=title&from=g3&to=g2", {"g2", "g1", "g3"}},        // in the list's order
           {"author=Ranger&sort=first_author&order=desc&from=g1&to=g4&limit=1", {"g1", "g4"}},
           {"q=range&sort=title&from=g5&to=g5", {"g5"}},
       }) {
    EXPECT_EQ(get_json("/references/ids?" + c.query)["ids"], json(c.ids)) << c.query;
  }
  // g5 is not in the author-filtered list, so a range ending at it is 404.
  EXPECT_EQ(get_json("/references/ids?author=Ranger&from=g1&to=g5", 404)["detail"], "Reference not in the list.");
  // A bad year and a missing from are both reported, year first.
  json problems = get_json("/references/ids?to=g1&year=x", 422)["detail"];
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_EQ(problems[0]["loc"], json({"query", "year"}));
  EXPECT_EQ(problems[1]["loc"], json({"query", "from"}));
}

TEST_F(ServiceTest, CorrectionsAreCheckedStoredAndFollowedEverywhere) {
  add_reference("cc33", {{"title", "Wrong title"},
                         {"authors", {"Wrong Author"}},
                         {"year", 1999},
                         {"doi", "10.1/old"},
                         {"study_type_category", "cohort"}});
  auto patch = [&](const std::string& id, const json& body) {
    return backend_->client()->Patch("/references/" + id, body.dump(), "application/json");
  };
  struct Bad {
    json body;
    std::vector<std::string> fields;
  };
  // Each refused body has two bad fields (or one, for the blank title), and every bad field must
  // be reported. An unknown key such as "colour" counts as a bad field.
  for (const Bad& c : std::vector<Bad>{
           {{{"title", "  "}}, {"title"}},
           {{{"year", "2020"}, {"doi", "not a doi"}}, {"year", "doi"}},
           {{{"year", 2020.5}, {"authors", "One Author"}}, {"year", "authors"}},
           {{{"keywords", {"ok", 3}}, {"study_type_category", "trial"}}, {"keywords", "study_type_category"}},
           {{{"colour", "red"}, {"journal", 7}}, {"colour", "journal"}},
       }) {
    auto res = patch("cc33", c.body);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 422) << c.body.dump();
    std::vector<std::string> fields;
    const json detail = json::parse(res->body)["detail"];
    for (const json& p : detail) fields.push_back(p["loc"][1]);
    // Both lists are sorted because the order of the problems is not asserted.
    std::sort(fields.begin(), fields.end());
    std::vector<std::string> expected = c.fields;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(fields, expected) << c.body.dump();
  }
  // A refused body stores none of its fields, including the good ones alongside the bad.
  EXPECT_EQ(get_json("/references/cc33")["title"], "Wrong title");  // nothing of a refused body is stored

  // A title with padding, a blank author, a null year and a DOI given as a URL are all accepted
  // and normalised, as the checks below show.
  auto res = patch("cc33", {{"title", " Right title "},
                            {"authors", {"Ana Lima", " ", "Bo Chen"}},
                            {"year", nullptr},
                            {"doi", "https://doi.org/10.5555/ABC.1"},
                            {"study_type_category", "rct"}});
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  json record = json::parse(res->body);
  EXPECT_EQ(record["title"], "Right title");
  EXPECT_EQ(record["authors"], json({"Ana Lima", "Bo Chen"}));
  EXPECT_TRUE(record["year"].is_null());
  // The DOI loses its URL prefix and is lowercased.
  EXPECT_EQ(record["doi"], "10.5555/abc.1");
  // edited_fields lists every corrected field in alphabetical order.
  EXPECT_EQ(record["edited_fields"], json({"authors", "doi", "study_type_category", "title", "year"}));
  // The stored record equals what the PATCH returned.
  EXPECT_EQ(get_json("/references/cc33"), record);
  EXPECT_EQ(get_json("/references?author=lima").size(), 1u);
  EXPECT_EQ(get_json("/references?study_type=rct&q=right").size(), 1u);
  const json authors = get_json("/index")["authors"];
  EXPECT_TRUE(std::any_of(authors.begin(), authors.end(), [](const json& a) { return a["name"] == "Bo Chen"; }))
      << authors.dump();
  // The corrected title reaches the APA citation too.
  EXPECT_NE(get_json("/references/cc33/apa")["apa"].get<std::string>().find("Right title"), std::string::npos);

  res = patch("missing", {{"title", "x"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
  EXPECT_EQ(json::parse(res->body)["detail"], "Reference not found.");
  backend_->client()->Delete("/references/cc33");
}

TEST_F(ServiceTest, ModelSettingsAreSavedPrivatelyAndNeverShownInFull) {
  const std::string key = "sk-test-0123456789-wxyz";
  auto put = [](const BackendProcess& backend, const json& body) {
    return backend.client()->Put("/settings", body.dump(), "application/json");
  };
  // A fresh backend starts in direct mode with no API key.
  json before = get_json("/settings");
  EXPECT_EQ(before["ai_mode"], "direct");
  EXPECT_EQ(before["api_key"], json::parse(R"({"set": false, "hint": null, "source": null})"));
  const std::filesystem::path file = before["settings_file"].get<std::string>();

  // The response hints only at the key's last four characters and names the settings file as its
  // source.
  auto res = put(*backend_, {{"api_key", key}});
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(json::parse(res->body)["api_key"],
            json::parse(R"({"set": true, "hint": "…wxyz", "source": "settings_file"})"));
  // The settings file is readable and writable by its owner alone.
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_NE(carrel::testing::read_file(file).find(key), std::string::npos);
  // The full key is in the file, but the middle of the key never appears in what GET /settings
  // returns.
  EXPECT_EQ(get_json("/settings").dump().find("0123456789"), std::string::npos);

  // Refused changes leave the file as it was and never echo a secret.
  const std::string saved = carrel::testing::read_file(file);
  for (const json& body : {json{{"ai_mode", "relay"}}, json{{"proxy_url", "ftp://relay"}},
                           json{{"proxy_token", "a\nb"}}, json{{"api_key", 5}}}) {
    res = put(*backend_, body);
    ASSERT_EQ(res->status, 422) << body.dump();
    EXPECT_EQ(res->body.find("a\\nb"), std::string::npos);
  }
  EXPECT_EQ(carrel::testing::read_file(file), saved);

  // The relay settings apply from the next request on; an empty text removes an entry.
  res = put(*backend_,
            {{"ai_mode", "proxy"}, {"proxy_url", "http://127.0.0.1:9"}, {"proxy_token", "token"}, {"api_key", ""}});
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_FALSE(json::parse(res->body)["api_key"]["set"]);
  auto extract = backend_->client()->Post("/extract", R"({"full_text": "A trial."})", "application/json");
  // Port 9 on the loopback address has nothing listening, so the relay is tried and fails with
  // 502.
  EXPECT_EQ(extract->status, 502) << extract->body;  // the relay was tried
  put(*backend_, {{"ai_mode", "direct"}, {"proxy_url", ""}, {"proxy_token", ""}});
  // In direct mode with no key, extraction is refused with 503.
  EXPECT_EQ(backend_->client()->Post("/extract", R"({"full_text": "A trial."})", "application/json")->status, 503);
  // The key never reaches the backend's stderr file.
  EXPECT_EQ(carrel::testing::read_file(dir_->path() / "backend.stderr").find(key), std::string::npos);

  // A key given by the environment wins over the file and says so.
  TempDir other;
  // A second backend with its own directory and an environment key. Its directory is declared
  // first, so it outlives the backend.
  BackendProcess with_env(other.path(), {{"ANTHROPIC_API_KEY", "sk-from-environment-abcd"}});
  res = put(with_env, {{"api_key", key}});
  ASSERT_EQ(res->status, 200) << res->body;
  // Saving a key to the file does not hide the environment key: the hint and source still come
  // from the environment.
  EXPECT_EQ(json::parse(res->body)["api_key"],
            json::parse(R"({"set": true, "hint": "…abcd", "source": "environment"})"));
}
