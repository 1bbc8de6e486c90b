// The import endpoints of the real backend over HTTP, with the real AI client, DOI resolution and
// embedding model talking to loopback stand-ins: name and path checks, PDFs MuPDF cannot open,
// pages without text, the stored record and its DOI sources, the clean-up after every failure
// that can happen once the reference id exists, the card made without a model (from the article
// and Crossref) when none is set up or it fails, and the importer's own card and duplicate choice.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>
#include <regex>

#include "embeddings.hpp"
#include "library_backend.hpp"
#include "pdf_fixtures.hpp"
#include "storage.hpp"
#include "text.hpp"

namespace carrel::testing {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

const std::string kDoi = "10.5555/carrel.meta.2021.1";

std::string detail_of(const httplib::Result& res) { return Json::parse(res->body)["detail"].get<std::string>(); }

class ImportApi : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { lib_ = new LibraryBackend(); }
  static void TearDownTestSuite() { delete lib_; }
  void SetUp() override { lib_->crossref.clear_requests(); }

  // What the data directory holds: files below raw, rows and chunks.
  struct Snapshot {
    std::vector<std::string> raw;
    long long references = 0, chunks = 0;
    bool operator==(const Snapshot&) const = default;
  };
  static Snapshot snapshot(const LibraryBackend& lib) {
    return Snapshot{lib.raw_listing(), lib.count("references"), lib.count("chunks")};
  }

  static inline LibraryBackend* lib_ = nullptr;
};

TEST_F(ImportApi, ParseAnswersTheTextAndCounts) {
  PdfLayout layout = article_layout("血糖控制 Glucose control", 3);
  auto res = lib_->upload("/parse", "論文 paper.PDF", make_pdf(layout));
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  std::string text = expected_text(layout);
  std::u32string text32 = text::to_u32(text);
  nlohmann::ordered_json body = nlohmann::ordered_json::parse(res->body);
  std::vector<std::string> keys;
  for (auto& [key, value] : body.items()) keys.push_back(key);
  EXPECT_EQ(keys, std::vector<std::string>({"filename", "pages", "chars", "text_preview", "text"}));
  EXPECT_EQ(body["filename"], "論文 paper.PDF");
  EXPECT_EQ(body["pages"], 3);
  EXPECT_EQ(body["chars"], text32.size());
  EXPECT_EQ(body["text"], text);
  EXPECT_EQ(body["text_preview"], text::to_utf8(text32.substr(0, 1500)));

  // Pages without a text layer: only the line feeds between pages remain.
  PdfLayout scan;
  scan.pages = {PdfPage{{}, true}, PdfPage{{}, true}, PdfPage{{}, true}, PdfPage{{}, true}};
  res = lib_->upload("/parse", "scan.pdf", make_pdf(scan));
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(Json::parse(res->body)["chars"], 3);
}

TEST_F(ImportApi, UploadErrorsStoreNothing) {
  PdfLayout locked = article_layout("Locked", 3);
  locked.lock = PdfLock::user_password;
  PdfLayout scan;
  scan.pages = {PdfPage{{}, true}, PdfPage{{}, true}};
  const std::string good = make_pdf(article_layout("A good article", 3));
  struct Case {
    std::string filename;
    std::string bytes;
    int status;
    std::string detail_prefix;
    bool parse_too = true;
  } cases[] = {
      {"paper.pdf.txt", good, 400, "Only PDF files are supported."},
      {"", good, 400, "Only PDF files are supported."},
      {"paper", good, 400, "Only PDF files are supported."},
      {"page.pdf", "<html><body>not a PDF</body></html>", 400, "Cannot open PDF: "},
      {"empty.pdf", "", 400, "Cannot open PDF: "},
      {"cut.pdf", good.substr(0, 150), 400, "Cannot open PDF: "},
      {"locked.pdf", make_pdf(locked), 400, "Cannot open PDF: "},
      // Opens, but its page tree names itself as its own page.
      {"cycle.pdf",
       "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[2 0 R]/Count 2>>endobj\n"
       "trailer<</Root 1 0 R>>\n%%EOF\n",
       400, "Cannot read PDF: "},
      {"scan.pdf", make_pdf(scan), 400, "This PDF has no text layer, and its pages could not be recognised.", false},
  };
  Snapshot before = snapshot(*lib_);
  std::size_t model_calls = lib_->ai.request_count();
  for (const std::string path : {"/parse", "/references/import"}) {
    for (const Case& c : cases) {
      if (path == "/parse" && !c.parse_too) continue;
      auto res = lib_->upload(path, c.filename, c.bytes);
      ASSERT_TRUE(res) << path << " " << c.filename;
      EXPECT_EQ(res->status, c.status) << path << " " << c.filename << " " << res->body;
      std::string detail = detail_of(res);
      if (c.detail_prefix.ends_with(": ")) {
        EXPECT_TRUE(detail.starts_with(c.detail_prefix) && detail.size() > c.detail_prefix.size())
            << path << " " << c.filename << ": " << detail;
      } else {
        EXPECT_EQ(detail, c.detail_prefix) << path << " " << c.filename;
      }
    }
    // No file part at all is a validation failure.
    auto res = lib_->backend->client()->Post(path, httplib::UploadFormDataItems{{"other", "x", "a.pdf", ""}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 422) << path;
  }
  // The first part named "file" is the upload, wherever it stands; other parts are skipped.
  auto res = lib_->backend->client()->Post(
      "/parse", httplib::UploadFormDataItems{{"note", "x", "", ""},
                                             {"file", good, "first.pdf", "application/pdf"},
                                             {"file", "not a PDF", "second.pdf", "application/pdf"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(Json::parse(res->body)["filename"], "first.pdf");
  EXPECT_EQ(snapshot(*lib_), before);
  EXPECT_EQ(lib_->ai.request_count(), model_calls);
}

TEST_F(ImportApi, ImportStoresTheCardEnrichedFromCrossrefAndTheChunks) {
  const std::string title = "Glucose control and cardiovascular events in type 2 diabetes";
  lib_->crossref.on_work(kDoi, CrossrefServer::Reply(200, CrossrefServer::work_body(CrossrefServer::work(
                                                              kDoi, title, 2022, "Crossref Journal of Fixtures"))));
  PdfLayout layout = article_layout(title, 4, kDoi);
  const std::string pdf = make_pdf(layout);
  const std::string filename = "血糖 研究/../final (1).pdf";
  auto res = lib_->upload("/references/import", filename, pdf);
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  nlohmann::ordered_json body = nlohmann::ordered_json::parse(res->body);

  const std::string text = expected_text(layout);
  EXPECT_TRUE(std::regex_match(body["id"].get<std::string>(), std::regex("[0-9a-f]{32}")));
  EXPECT_EQ(body["id"].get<std::string>()[12], '4');  // version-4 UUID
  EXPECT_EQ(body["title"], title);
  EXPECT_EQ(body["doi"], kDoi);  // from the PDF's information entries
  EXPECT_EQ(body["journal"], "Crossref Journal of Fixtures");
  EXPECT_EQ(body["year"], 2022);
  EXPECT_EQ(body["study_type_category"], "rct");
  EXPECT_EQ(body["filename"], filename);
  EXPECT_EQ(body["pages"], 4);
  EXPECT_EQ(body["chars"], text::length(text));
  EXPECT_EQ(body["chunks_count"], chunk_text(text).size());
  EXPECT_EQ(body["fulltext_preview"], text::slice(text, 0, 2500));
  std::string pdf_path = body["pdf_path"];
  EXPECT_TRUE(pdf_path.ends_with("/" + safe_filename(filename))) << pdf_path;
  EXPECT_EQ(read_file(pdf_path), pdf);
  EXPECT_EQ(read_file(body["fulltext_path"].get<std::string>()), text);

  // The answer is the stored record plus the import fields; its `pages` is the page count, in
  // place of the article's page range that the stored record holds under that name.
  auto detail = lib_->get("/references/" + body["id"].get<std::string>());
  ASSERT_TRUE(detail);
  nlohmann::ordered_json stored = nlohmann::ordered_json::parse(detail->body);
  EXPECT_EQ(stored["pages"], "45-67");
  std::vector<std::string> keys;
  for (auto& [key, value] : body.items()) keys.push_back(key);
  EXPECT_EQ(keys.back(), "chars");
  EXPECT_TRUE(body["card_error"].is_null());
  for (const char* key : {"filename", "pages", "chars", "card_error"}) body.erase(key);
  stored.erase("pages");
  EXPECT_EQ(stored, body);

  // The relay saw the token and the paper's text.
  auto requests = lib_->ai.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().header("x-api-key"), "relay-token");
  EXPECT_NE(requests.back().body.find("Page 2 line 1: patients receiving"), std::string::npos);
}

TEST_F(ImportApi, AnArticleImportedTwiceNamesItsDuplicates) {
  const std::string pdf = make_pdf(article_layout("Duplicate detection of a repeated article", 2));
  auto chunks_total = [&] { return Json::parse(lib_->get("/health")->body)["chunks_total"].get<long long>(); };
  const long long chunks_before = chunks_total();
  auto first = lib_->upload("/references/import", "one.pdf", pdf);
  auto second = lib_->upload("/references/import", "two.pdf", pdf);
  ASSERT_EQ(first->status, 200) << first->body;
  ASSERT_EQ(second->status, 200) << second->body;  // still imported
  const std::string first_id = Json::parse(first->body)["id"], second_id = Json::parse(second->body)["id"];
  EXPECT_EQ(Json::parse(first->body)["duplicates"], Json::array());
  const Json expected = {{{"id", first_id}, {"title", Json::parse(first->body)["title"]}, {"reason", "same_file"}}};
  EXPECT_EQ(Json::parse(second->body)["duplicates"], expected);
  EXPECT_EQ(Json::parse(second->body)["duplicates_more"], 0);
  EXPECT_EQ(Json::parse(lib_->get("/references/" + first_id)->body)["duplicates"][0]["id"], second_id);
  EXPECT_EQ(chunks_total(), chunks_before + 2 * Json::parse(first->body)["chunks_count"].get<long long>());

  // References stored before hashes were kept get theirs in the background after a start.
  lib_->execute_sql(R"(UPDATE "references" SET file_sha256 = '')");
  lib_->restart();
  for (int i = 0; i < 100 && lib_->scalar(R"(SELECT count(*) FROM "references" WHERE file_sha256 = '')") > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(Json::parse(lib_->get("/references/" + second_id)->body)["duplicates"], expected);
  for (const std::string& id : {first_id, second_id}) lib_->backend->client()->Delete("/references/" + id);
  EXPECT_EQ(chunks_total(), chunks_before);
}

TEST_F(ImportApi, DoiSources) {
  const std::string title = "Statins and outcomes in older adults: a cohort";
  // Only the XMP packet carries the article's DOI.
  PdfLayout xmp_only = article_layout(title, 3);
  xmp_only.xmp = xmp_packet(title, "10.5555/carrel.xmp.77");
  auto res = lib_->upload("/references/import", "xmp.pdf", make_pdf(xmp_only));
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(Json::parse(res->body)["doi"], "10.5555/carrel.xmp.77");

  // A DOI standing only after the "References" heading is not the article's: with no DOI from
  // the model either, Crossref is searched by title, and finds nothing here.
  lib_->crossref.clear_requests();
  res = lib_->upload("/references/import", "refs.pdf", make_pdf(article_layout(title, 3)));
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(Json::parse(res->body)["doi"], "");
  auto searches = lib_->crossref.searches();
  ASSERT_EQ(searches.size(), 1u);
  EXPECT_EQ(searches[0].path, "/works");
}

TEST_F(ImportApi, FailuresAfterTheIdLeaveTheDataDirectoryAsItWas) {
  const std::string pdf = make_pdf(article_layout("Failure injection article", 3));
  struct Case {
    const char* name;
    std::function<void()> inject;
    int status;
    std::string detail_prefix;
    std::function<void()> undo = [] {};
  } cases[] = {
      {"reference row refused",
       [] {
         lib_->execute_sql(
             "CREATE TRIGGER refuse_reference BEFORE INSERT ON \"references\" BEGIN SELECT RAISE(ABORT, 'no rows'); "
             "END");
       },
       500, "Import failed: ", [] { lib_->execute_sql("DROP TRIGGER refuse_reference"); }},
      {"chunks refused",
       [] {
         lib_->execute_sql(
             "CREATE TRIGGER refuse_chunk BEFORE INSERT ON chunks BEGIN SELECT RAISE(ABORT, 'no chunks'); END");
       },
       500, "Import failed: ", [] { lib_->execute_sql("DROP TRIGGER refuse_chunk"); }},
  };
  // One good import first, so that the comparison covers a library that holds something.
  auto res = lib_->upload("/references/import", "kept.pdf", pdf);
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;

  for (const Case& c : cases) {
    Snapshot before = snapshot(*lib_);
    c.inject();
    res = lib_->upload("/references/import", "failing.pdf", pdf);
    c.undo();
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, c.status) << c.name << ": " << res->body;
    EXPECT_TRUE(detail_of(res).starts_with(c.detail_prefix)) << c.name << ": " << res->body;
    EXPECT_EQ(snapshot(*lib_), before) << c.name;
  }
}

TEST_F(ImportApi, AnImportWhoseClientLeftStoresNothing) {
  // The model takes 3 s over the card; the client gives up after 1 s.
  LibraryBackend lib;
  lib.ai.push(LibraryBackend::card_reply("Abandoned import").delayed(3));
  const std::vector<std::string> before = lib.raw_listing();
  httplib::Client impatient("127.0.0.1", lib.backend->port());
  impatient.set_read_timeout(1, 0);
  EXPECT_FALSE(impatient.Post("/references/import",
                              httplib::UploadFormDataItems{{"file", make_pdf(article_layout("Abandoned import", 3)),
                                                            "a.pdf", "application/pdf"}}));
  std::this_thread::sleep_for(std::chrono::seconds(4));
  EXPECT_EQ(lib.count("references"), 0);
  EXPECT_EQ(lib.raw_listing(), before);
}

TEST_F(ImportApi, AnEmbeddingModelThatCannotLoadHoldsUpNoImport) {
  // The import answers before any vector is made: the paper is stored and found by its words,
  // and the search index says why its windows wait.
  LibraryBackend lib(Env{{"CARREL_EMBEDDING_MODEL", "BAAI/bge-small-en-v1.5"}});
  auto res = lib.backend->client()->Post(
      "/references/import",
      httplib::UploadFormDataItems{
          {"file", make_pdf(article_layout("Embedding failure article", 3)), "paper.pdf", "application/pdf"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(lib.count("references"), 1);
  EXPECT_GT(lib.count("chunks"), 0);
  Json health = Json::object();
  for (int i = 0; i < 250 && health.value("index_error", "").empty(); ++i) {
    health = Json::parse(lib.get("/health")->body);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_NE(health["index_error"], "") << health.dump();
  auto found = lib.get("/references?q=cardiovascular");
  ASSERT_EQ(found->status, 200) << found->body;
  EXPECT_EQ(Json::parse(found->body).size(), 1u);
}

// A paper without a DOI whose first page prints a journal line, its title in large type over two
// lines, the authors and their affiliation under it, then the abstract; its information entries
// hold only what a word processor left there.
PdfLayout front_matter_layout() {
  PdfLayout layout = article_layout("unused", 3);
  layout.info = {{"Title", "Microsoft Word - draft7.docx"}, {"Author", "admin"}};
  layout.pages[0].lines = {"Journal of Clinical Fixtures 2021; 12(3): 45-67",
                           "Glucose control and cardiovascular events in",
                           "type 2 diabetes: a randomized trial",
                           "Mei-Hua Lin1*, John Carter2 and Ann Lee2",
                           "1 Department of Medicine, Fixture University Hospital, Taipei",
                           "Abstract",
                           "Background: earlier trials (Carter 2015) left the question open."};
  layout.pages[0].sizes = {9, 18, 18, 11, 9, 11, 10};
  return layout;
}

const std::string kFrontTitle = "Glucose control and cardiovascular events in type 2 diabetes: a randomized trial";

// A Crossref work with authors and an abstract in Crossref's markup.
Json full_work(const std::string& doi, const std::string& title, int year) {
  Json work = CrossrefServer::work(doi, title, year, "Crossref Journal of Fixtures");
  work["author"] = {{{"given", "Mei-Hua"}, {"family", "Lin"}}, {{"given", "John"}, {"family", "Carter"}}};
  work["abstract"] = "<jats:title>Abstract</jats:title><jats:p>Tight control lowered events.</jats:p>";
  work["volume"] = "12";
  work["page"] = "45-67";
  return work;
}

TEST_F(ImportApi, WithoutAModelTheCardComesFromTheArticleAndCrossref) {
  LibraryBackend lib(Env{{"CARREL_AI_MODE", "direct"}, {"ANTHROPIC_API_KEY", "<unset>"}});
  const std::string pdf = make_pdf(front_matter_layout());

  // From the article alone: Crossref knows nothing.
  auto res = lib.upload("/references/import", "front.pdf", pdf);
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  Json body = Json::parse(res->body);
  EXPECT_EQ(body["title"], kFrontTitle);
  EXPECT_EQ(body["authors"], Json({"Mei-Hua Lin", "John Carter", "Ann Lee"}));
  EXPECT_EQ(body["year"], 2021);
  EXPECT_EQ(body["doi"], "");
  EXPECT_EQ(body["study_type_category"], "rct");
  EXPECT_EQ(body["card_source"], "metadata");
  EXPECT_EQ(body["card_pending"], true);
  EXPECT_TRUE(body["card_error"].is_null());
  EXPECT_EQ(lib.ai.request_count(), 0u);
  auto searches = lib.crossref.searches();
  ASSERT_EQ(searches.size(), 1u);
  EXPECT_EQ(searches[0].params.find("query.bibliographic")->second, kFrontTitle + " Mei-Hua Lin");
  Json stored = Json::parse(lib.get("/references/" + body["id"].get<std::string>())->body);
  EXPECT_EQ(stored["card_source"], "metadata");
  EXPECT_EQ(stored["card_pending"], true);

  // Crossref by title: a near title of the year read (or one either side) is taken; another year or
  // a poor title match is not.
  struct Case {
    const char* name;
    std::string found_title;
    int found_year;
    bool taken;
  } cases[] = {
      {"near title", "Glucose control and cardiovascular events in type 2 diabetes: a randomised trial", 2022, true},
      {"another year", kFrontTitle, 2018, false},
      {"poor title match", "Glucose control in cats with diabetes: a randomized trial", 2021, false},
  };
  for (const Case& c : cases) {
    const std::string doi = "10.5555/carrel.search." + std::to_string(c.found_year);
    lib.crossref.on_search(CrossrefServer::Reply(
        200, CrossrefServer::search_body(Json::array({CrossrefServer::work(doi, c.found_title, c.found_year)}))));
    lib.crossref.on_work(
        doi, CrossrefServer::Reply(200, CrossrefServer::work_body(full_work(doi, c.found_title, c.found_year))));
    res = lib.upload("/references/import", "front.pdf", pdf);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << c.name << ": " << res->body;
    body = Json::parse(res->body);
    EXPECT_EQ(body["doi"], c.taken ? doi : "") << c.name;
    EXPECT_EQ(body["title"], c.taken ? c.found_title : kFrontTitle) << c.name;
    EXPECT_EQ(body["year"], c.taken ? c.found_year : 2021) << c.name;
    EXPECT_EQ(body["abstract"], c.taken ? "Tight control lowered events" : "") << c.name;
  }

  // Crossref by DOI: the work's fields win over the PDF's entries.
  const std::string doi = "10.5555/carrel.byline.1";
  lib.crossref.on_work(
      doi, CrossrefServer::Reply(200, CrossrefServer::work_body(full_work(doi, "A trial titled by Crossref", 2020))));
  res = lib.upload("/references/import", "doi.pdf", make_pdf(article_layout("Info title of the DOI paper", 3, doi)));
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  body = Json::parse(res->body);
  EXPECT_EQ(body["title"], "A trial titled by Crossref");
  EXPECT_EQ(body["authors"], Json({"Mei-Hua Lin", "John Carter"}));
  EXPECT_EQ(body["year"], 2020);
  EXPECT_EQ(body["journal"], "Crossref Journal of Fixtures");
  EXPECT_EQ(body["volume"], "12");
  EXPECT_EQ(body["abstract"], "Tight control lowered events");
  EXPECT_EQ(body["card_source"], "metadata");

  // Offline (nothing listens at Crossref's address): the card of the article alone.
  LibraryBackend offline(Env{{"CARREL_AI_MODE", "direct"},
                             {"ANTHROPIC_API_KEY", "<unset>"},
                             {"CARREL_CROSSREF_BASE_URL", "http://127.0.0.1:9"}});
  res = offline.upload("/references/import", "front.pdf", pdf);
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  body = Json::parse(res->body);
  EXPECT_EQ(body["title"], kFrontTitle);
  EXPECT_EQ(body["authors"], Json({"Mei-Hua Lin", "John Carter", "Ann Lee"}));
  EXPECT_EQ(body["year"], 2021);
  EXPECT_EQ(body["card_pending"], true);
}

TEST_F(ImportApi, AModelThatFailsLosesNothing) {
  const std::string pdf = make_pdf(front_matter_layout());
  struct Case {
    const char* name;
    std::optional<FakeMessagesApi::Reply> reply;  // none: nothing listens at the relay's address
    std::string error_part;
  } cases[] = {
      {"error status", FakeMessagesApi::error(529, "overloaded_error", "Overloaded"), "HTTP 529"},
      {"not JSON", FakeMessagesApi::raw(200, "<html>gateway</html>", "text/html"), "not a JSON object"},
      {"no card tool call", FakeMessagesApi::text({"I cannot do that."}), "did not return the required"},
      {"card of the wrong shape", FakeMessagesApi::tool_use("save_information_card", {{"title", 42}}),
       "Invalid information card"},
      {"refused connection", std::nullopt, "The model request failed"},
  };
  // Every request fails the same way, so that the completion the failure wakes fails too.
  LibraryBackend failing;
  LibraryBackend refused(Env{{"CARREL_PROXY_URL", "http://127.0.0.1:9"}});
  for (const Case& c : cases) {
    LibraryBackend& lib = c.reply ? failing : refused;
    if (c.reply) lib.ai.set_fallback(*c.reply);
    Snapshot before = snapshot(lib);
    auto res = lib.upload("/references/import", "front.pdf", pdf);
    ASSERT_TRUE(res) << c.name;
    ASSERT_EQ(res->status, 200) << c.name << ": " << res->body;
    Json body = Json::parse(res->body);
    EXPECT_EQ(body["card_source"], "metadata") << c.name;
    EXPECT_EQ(body["card_pending"], true) << c.name;
    EXPECT_EQ(body["title"], kFrontTitle) << c.name;
    ASSERT_TRUE(body["card_error"].is_string()) << c.name;
    EXPECT_NE(body["card_error"].get<std::string>().find(c.error_part), std::string::npos) << body["card_error"];
    EXPECT_EQ(body["card_error"].get<std::string>().find("relay-token"), std::string::npos);
    // The paper is stored whole: its row, its chunks and its files.
    Snapshot after = snapshot(lib);
    EXPECT_EQ(after.references, before.references + 1) << c.name;
    EXPECT_EQ(after.chunks, before.chunks + body["chunks_count"].get<long long>()) << c.name;
    EXPECT_EQ(read_file(body["pdf_path"].get<std::string>()), pdf) << c.name;
    EXPECT_EQ(Json::parse(lib.get("/references/" + body["id"].get<std::string>())->body)["card_pending"], true);
    lib.backend->client()->Delete("/references/" + body["id"].get<std::string>());
  }
  // A model that answers makes the card, complete.
  auto res = lib_->upload("/references/import", "front.pdf", pdf);
  ASSERT_EQ(res->status, 200) << res->body;
  Json body = Json::parse(res->body);
  EXPECT_EQ(body["card_source"], "model");
  EXPECT_EQ(body["card_pending"], false);
  EXPECT_TRUE(body["card_error"].is_null());
  lib_->backend->client()->Delete("/references/" + body["id"].get<std::string>());
}

TEST_F(ImportApi, PendingCardsAreCompletedOnceAModelIsSetUp) {
  LibraryBackend lib(Env{{"CARREL_PROXY_URL", "<unset>"}});
  auto pending = [&] { return Json::parse(lib.get("/health")->body)["cards_pending"].get<long long>(); };
  auto wait_until_none_pending = [&] {
    for (int i = 0; i < 150 && pending() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return pending();
  };
  // Without a model: one paper read from its front matter (its keywords given by the importer,
  // its title corrected by the user), one whose DOI Crossref knows.
  auto res = lib.upload("/references/import", "front.pdf", make_pdf(front_matter_layout()),
                        {{"card", R"({"keywords": ["given"]})"}});
  ASSERT_EQ(res->status, 200) << res->body;
  const std::string front_id = Json::parse(res->body)["id"];
  res = lib.backend->client()->Patch("/references/" + front_id, R"({"title": "The user's title"})", "application/json");
  ASSERT_EQ(res->status, 200) << res->body;
  const std::string doi = "10.5555/carrel.pending.1";
  lib.crossref.on_work(
      doi, CrossrefServer::Reply(200, CrossrefServer::work_body(full_work(doi, "A trial titled by Crossref", 2020))));
  res = lib.upload("/references/import", "doi.pdf", make_pdf(article_layout("Pending DOI paper", 3, doi)));
  ASSERT_EQ(res->status, 200) << res->body;
  const std::string doi_id = Json::parse(res->body)["id"];
  EXPECT_EQ(pending(), 2);

  // Setting up the relay wakes the completion: a 429 waits and asks again; the model's card then
  // fills every field but the corrected and the given ones, and Crossref's stay over the model's.
  lib.ai.push(FakeMessagesApi::error(429, "rate_limit_error", "Slow down"));
  res = lib.backend->client()->Put("/settings", Json{{"proxy_url", lib.ai.base_url()}}.dump(), "application/json");
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(wait_until_none_pending(), 0);
  EXPECT_EQ(lib.ai.request_count(), 3u);  // the 429, then one card each
  Json front = Json::parse(lib.get("/references/" + front_id)->body);
  EXPECT_EQ(front["card_source"], "model");
  EXPECT_EQ(front["card_pending"], false);
  EXPECT_EQ(front["title"], "The user's title");
  EXPECT_EQ(front["keywords"], Json({"given"}));
  EXPECT_EQ(front["key_findings"].dump(), LibraryBackend::card("")["key_findings"].dump());
  Json with_doi = Json::parse(lib.get("/references/" + doi_id)->body);
  EXPECT_EQ(with_doi["title"], "A trial titled by Crossref");
  EXPECT_EQ(with_doi["year"], 2020);
  EXPECT_EQ(with_doi["study_type"], "randomized controlled trial");

  // Pending cards survive a restart and are completed after it.
  lib.execute_sql(R"(UPDATE "references" SET card_pending = 1)");
  lib.restart();
  EXPECT_EQ(wait_until_none_pending(), 0);

  // Regenerating asks the model at once; its failures answer as /extract's, and change nothing.
  lib.ai.push(FakeMessagesApi::error(500, "api_error", "boom"));
  res = lib.post_json("/references/" + front_id + "/card", Json::object());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 502) << res->body;
  EXPECT_EQ(Json::parse(lib.get("/references/" + front_id)->body), front);
  res = lib.post_json("/references/" + front_id + "/card", Json::object());
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(Json::parse(res->body)["title"], "The user's title");
  EXPECT_EQ(lib.post_json("/references/ffff/card", Json::object())->status, 404);
}

TEST_F(ImportApi, AGivenCardWinsAndDuplicatesAreSkippedOnRequest) {
  TempDir files;
  const std::string pdf = make_pdf(article_layout("Given card article on statins", 3));
  write_file(files.path() / "given.pdf", pdf);
  const std::string path = (files.path() / "given.pdf").string();
  const Json given = {{"title", "The title the library had"}, {"year", 1999}, {"keywords", {"statins"}}};

  auto res = lib_->post_json("/references/import_path", {{"path", path}, {"card", given}});
  ASSERT_EQ(res->status, 200) << res->body;
  Json first = Json::parse(res->body);
  EXPECT_EQ(first["title"], "The title the library had");
  EXPECT_EQ(first["year"], 1999);
  EXPECT_EQ(first["keywords"], Json({"statins"}));
  EXPECT_EQ(first["journal"], "Journal of Clinical Fixtures");  // the model's
  EXPECT_EQ(first["edited_fields"], Json({"keywords", "title", "year"}));
  const std::string id = first["id"];

  // Skipped: the same bytes, by path or uploaded, store nothing and name the stored reference.
  Snapshot before = snapshot(*lib_);
  std::size_t model_calls = lib_->ai.request_count();
  res = lib_->post_json("/references/import_path", {{"path", path}, {"on_duplicate", "skip"}});
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(Json::parse(res->body), Json({{"duplicate_of", id}, {"filename", "given.pdf"}}));
  res = lib_->upload("/references/import", "again.pdf", pdf, {{"on_duplicate", "skip"}});
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(Json::parse(res->body)["duplicate_of"], id);
  EXPECT_EQ(snapshot(*lib_), before);
  EXPECT_EQ(lib_->ai.request_count(), model_calls);

  // Kept (the default, or asked): imported again; the form field holds the card as JSON.
  res = lib_->upload("/references/import", "again.pdf", pdf,
                     {{"card", R"({"authors": ["Ann Given"]})"}, {"on_duplicate", "keep"}});
  ASSERT_EQ(res->status, 200) << res->body;
  Json second = Json::parse(res->body);
  EXPECT_NE(second["id"], id);
  EXPECT_EQ(second["authors"], Json({"Ann Given"}));
  EXPECT_EQ(second["edited_fields"], Json({"authors"}));
  const Json same_file = {{"id", id}, {"title", first["title"]}, {"reason", "same_file"}};
  EXPECT_NE(std::ranges::find(second["duplicates"], same_file), second["duplicates"].end()) << second["duplicates"];

  // Options that are not valid answer 422 and store nothing.
  before = snapshot(*lib_);
  for (const Json& options :
       {Json{{"card", "title"}}, Json{{"card", {{"colour", "red"}}}}, Json{{"card", {{"year", "soon"}}}},
        Json{{"on_duplicate", "replace"}}, Json{{"on_duplicate", 1}}}) {
    Json request = options;
    request["path"] = path;
    res = lib_->post_json("/references/import_path", request);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 422) << options.dump() << ": " << res->body;
  }
  for (const std::map<std::string, std::string>& fields : {std::map<std::string, std::string>{{"card", "{not json"}},
                                                           {{"card", R"({"colour": "red"})"}},
                                                           {{"on_duplicate", "replace"}}}) {
    res = lib_->upload("/references/import", "again.pdf", pdf, fields);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 422) << fields.begin()->second << ": " << res->body;
  }
  EXPECT_EQ(snapshot(*lib_), before);
  for (const Json& r : {first, second}) lib_->backend->client()->Delete("/references/" + r["id"].get<std::string>());
}

TEST_F(ImportApi, PathImport) {
  TempDir files;
  const std::string pdf = make_pdf(article_layout("Path import article on glucose", 3));
  write_file(files.path() / "paper.PDF", pdf);
  write_file(files.path() / ".pdf", pdf);
  write_file(files.path() / "notes.txt", pdf);
  write_file(files.path() / "dotted.", pdf);
  fs::create_directories(files.path() / "folder.pdf");
  ASSERT_EQ(::mkfifo((files.path() / "pipe.pdf").c_str(), 0600), 0);
  const std::string relative = fs::relative(files.path() / "paper.PDF", fs::current_path()).string();
  // The service's home folder is the test folder (HOME of LibraryBackend is not changed, so the
  // "~" case uses a backend of its own).
  struct Case {
    std::string path;
    int status;
    std::string detail;
  } cases[] = {
      {(files.path() / "paper.PDF").string(), 200, ""},
      {relative, 200, ""},
      {(files.path() / "missing.pdf").string(), 404, "PDF path does not exist."},
      {(files.path() / "folder.pdf").string(), 400, "PDF path is not a file."},
      {(files.path() / "pipe.pdf").string(), 400, "PDF path is not a file."},
      {(files.path() / ".pdf").string(), 400, "Only PDF files are supported."},
      {(files.path() / "notes.txt").string(), 400, "Only PDF files are supported."},
      {(files.path() / "dotted.").string(), 400, "Only PDF files are supported."},
  };
  for (const Case& c : cases) {
    auto res = lib_->post_json("/references/import_path", {{"path", c.path}});
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(res->status, c.status) << c.path << ": " << res->body;
    if (c.status == 200)
      EXPECT_EQ(Json::parse(res->body)["filename"], "paper.PDF");
    else
      EXPECT_EQ(detail_of(res), c.detail) << c.path;
  }
  for (const Json& body : {Json::object(), Json{{"path", ""}}, Json{{"path", 7}}}) {
    auto res = lib_->post_json("/references/import_path", body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 422) << body.dump();
  }

  // A backend of its own for "~" and for a limit of 1 MiB on the PDFs it accepts.
  LibraryBackend home(Env{{"HOME", files.path().string()}, {"CARREL_MAX_UPLOAD_MB", "1"}});
  auto res = home.post_json("/references/import_path", {{"path", "~/paper.PDF"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
  const std::string big = pdf + std::string(2u << 20, ' ');
  write_file(files.path() / "big.pdf", big);
  res = home.post_json("/references/import_path", {{"path", (files.path() / "big.pdf").string()}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 413);
  EXPECT_EQ(detail_of(res), "PDF is larger than 1 MiB.");
  res = home.upload("/references/import", "big.pdf", big);
  EXPECT_TRUE(!res || (res->status == 413 &&
                       detail_of(res) == "PDF is larger than 1 MiB."));  // refused before the body is read
  // The limit holds for the PDF itself, not for the form around it.
  res = home.upload("/references/import", "limit.pdf", pdf + std::string((1u << 20) - pdf.size(), ' '));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
  res = home.upload("/references/import", "over.pdf", pdf + std::string((1u << 20) - pdf.size() + 1, ' '));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 413);
  EXPECT_EQ(detail_of(res), "PDF is larger than 1 MiB.");
  EXPECT_EQ(home.get("/health")->status, 200);
}

TEST_F(ImportApi, ExtractAnswersTheCardOrItsErrors) {
  auto res = lib_->post_json("/extract", {{"full_text", "A trial of glucose control."}, {"filename", nullptr}});
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(nlohmann::ordered_json::parse(res->body),
            LibraryBackend::card("Glucose control and cardiovascular events in type 2 diabetes"));

  struct Case {
    const char* name;
    Json body;
    std::optional<FakeMessagesApi::Reply> reply;
    int status;
    std::string detail_prefix;
  } cases[] = {
      {"blank text", {{"full_text", " \n\t "}}, std::nullopt, 400, "PDF text is empty."},
      {"no card tool call", {{"full_text", "text"}}, FakeMessagesApi::text({"no tool"}), 502, ""},
      {"model error",
       {{"full_text", "text"}},
       FakeMessagesApi::error(500, "api_error", "boom"),
       502,
       "AI extraction failed: "},
  };
  for (const Case& c : cases) {
    if (c.reply) lib_->ai.push(*c.reply);
    res = lib_->post_json("/extract", c.body);
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, c.status) << c.name << ": " << res->body;
    EXPECT_TRUE(detail_of(res).starts_with(c.detail_prefix)) << c.name << ": " << res->body;
  }
  for (const Json& body : {Json{{"full_text", ""}}, Json::object(), Json{{"full_text", "x"}, {"filename", 3}}}) {
    res = lib_->post_json("/extract", body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 422) << body.dump();
  }
  LibraryBackend unconfigured(Env{{"CARREL_PROXY_TOKEN", "<unset>"}});
  res = unconfigured.post_json("/extract", {{"full_text", "text"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 503);
  EXPECT_EQ(detail_of(res), "CARREL_PROXY_TOKEN is missing for proxy AI mode.");
}

}  // namespace
}  // namespace carrel::testing
