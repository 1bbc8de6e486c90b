// Reading at the source through the real backend: hits that name the pages of their passage (and
// the same pages again for a library stored before pages were kept, once the background upgrade
// has read its PDFs), the stored PDF served whole and by ranges, and quotes in chat answers
// checked against their sources.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "library_backend.hpp"
#include "pdf_fixtures.hpp"
#include "text.hpp"

namespace carrel::testing {
namespace {

using Json = nlohmann::json;

// Six pages, each of its own words, long enough that chunks run across page breaks.
PdfLayout paged_article() {
  // Each page gets its own topic word, so a query such as "zebrafish outcomes" points at one page
  // (page 3, index 2).
  const char* topics[] = {"glucose", "insulin", "zebrafish", "retinopathy", "nephropathy", "amputation"};
  PdfLayout layout;
  for (int p = 0; p < 6; ++p) {
    PdfPage page;
    for (int line = 0; line < 14; ++line)
      page.lines.push_back("Page " + std::to_string(p + 1) + " line " + std::to_string(line) + " reports on " +
                           topics[p] + " outcomes in the cohort.");
    layout.pages.push_back(std::move(page));
  }
  // Title is the only information entry the layout carries.
  layout.info = {{"Title", "Paged article"}};
  return layout;
}

// Passages are compared with runs of whitespace squashed, because chunk text and extracted page
// text can break lines and space differently.
std::string squashed(const std::string& s) { return text::squash_whitespace(s); }

class ReaderApi : public ::testing::Test {
 protected:
  // One backend, one PDF and one import are shared by every test in the suite. A card reply is
  // queued before the upload so the import's call to the fake model finds an answer. The objects
  // are heap pointers held in statics and freed in TearDownTestSuite.
  static void SetUpTestSuite() {
    // Both minimum scores are set to -1 so a score threshold does not filter out the hits the
    // tests go through.
    lib_ = new LibraryBackend(Env{{"CARREL_RAG_MIN_SCORE", "-1"}, {"CARREL_SEARCH_MIN_SCORE", "-1"}});
    layout_ = new PdfLayout(paged_article());
    pdf_ = new std::string(make_pdf(*layout_));
    lib_->ai.push(LibraryBackend::card_reply("Paged article"));
    auto res = lib_->upload("/references/import", "paged.pdf", *pdf_);
    ASSERT_EQ(res->status, 200) << res->body;
    // The new reference's id is kept for the /references/{id}/pdf route.
    id_ = new std::string(Json::parse(res->body)["id"].get<std::string>());
  }
  static void TearDownTestSuite() {
    delete lib_;
    delete layout_;
    delete pdf_;
    delete id_;
  }

  // Asks for at most 10 semantic hits; a status other than 200 is reported but the body is still
  // parsed.
  static Json search(const std::string& query) {
    auto res = lib_->post_json("/search/semantic", {{"query", query}, {"limit", 10}});
    EXPECT_EQ(res->status, 200) << res->body;
    return Json::parse(res->body);
  }

  // The text of pages first..last, as extraction gives each page.
  static std::string pages_text(long long first, long long last) {
    std::string out;
    for (long long p = first; p <= last; ++p)
      for (const std::string& line : layout_->pages[static_cast<std::size_t>(p - 1)].lines) out += line + "\n";
    return out;
  }

  // Polls /health up to 200 times, 50 ms apart (about 10 s). It stops once the page-map status is
  // "ready" and done equals total.
  static void wait_for_page_maps() {
    for (int i = 0; i < 200; ++i) {
      Json health = Json::parse(lib_->get("/health")->body);
      if (health["page_maps"]["status"] == "ready" && health["page_maps"]["done"] == health["page_maps"]["total"])
        return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    FAIL() << "page maps not built";
  }

  static inline LibraryBackend* lib_ = nullptr;
  static inline PdfLayout* layout_ = nullptr;
  static inline std::string* pdf_ = nullptr;
  static inline std::string* id_ = nullptr;
};

// For each hit, the span [match_start, match_end) is sliced from the hit's text. It must appear,
// whitespace squashed, inside the text of the pages the hit names, and those pages must lie within
// 1..6 with first <= last.
TEST_F(ReaderApi, HitsNameThePagesTheirPassageStandsOn) {
  for (const char* query : {"zebrafish outcomes", "retinopathy", "Page 6 line 13"}) {
    Json hits = search(query);
    ASSERT_FALSE(hits.empty()) << query;
    for (const Json& hit : hits) {
      ASSERT_TRUE(hit["page_start"].is_number_integer()) << hit.dump();
      const long long first = hit["page_start"], last = hit["page_end"];
      const long long start = hit["match_start"], end = hit["match_end"];
      EXPECT_TRUE(1 <= first && first <= last && last <= 6) << hit.dump();
      ASSERT_TRUE(0 <= start && start < end) << hit.dump();
      std::string text = hit["text"];
      std::string passage = text::slice(text, static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
      EXPECT_NE(squashed(pages_text(first, last)).find(squashed(passage)), std::string::npos)
          << query << ": pages " << first << "-" << last << " lack \"" << passage << "\"";
    }
  }
}

// The results are captured before the page data is cleared. Emptying page_starts and chunk pages
// makes the library look as if it was stored before pages were kept. Hits then have null page
// numbers but still have match offsets. After restart() starts the background upgrade and
// wait_for_page_maps() sees it finish, the same query must give exactly the earlier results.
TEST_F(ReaderApi, OlderLibrariesGetTheirPagesInTheBackground) {
  Json before = search("zebrafish outcomes");
  lib_->execute_sql("UPDATE \"references\" SET page_starts = ''; UPDATE chunks SET pages = '';");
  for (const Json& hit : search("zebrafish outcomes")) {
    EXPECT_TRUE(hit["page_start"].is_null()) << hit.dump();
    EXPECT_TRUE(hit["page_end"].is_null());
    EXPECT_TRUE(hit["match_start"].is_number_integer());  // the passage is known without pages
  }
  lib_->restart();
  wait_for_page_maps();
  EXPECT_EQ(search("zebrafish outcomes"), before);
  // The upgrade has written page starts back to the reference row.
  EXPECT_NE(lib_->scalar("SELECT length(page_starts) FROM \"references\""), 0);
}

TEST_F(ReaderApi, StoredPdfWholeAndByRanges) {
  const std::string path = "/references/" + *id_ + "/pdf";
  const auto size = static_cast<long long>(pdf_->size());
  // A raw client is used so the Range and Origin headers can be set directly.
  auto client = lib_->backend->client();

  auto whole = client->Get(path);
  ASSERT_EQ(whole->status, 200);
  EXPECT_EQ(whole->body, *pdf_);
  EXPECT_EQ(whole->get_header_value("Content-Type"), "application/pdf");
  EXPECT_EQ(whole->get_header_value("Accept-Ranges"), "bytes");

  struct Case {
    std::string range;
    int status;
    long long first, last;
  } cases[] = {
      {"bytes=0-0", 206, 0, 0},                                              // the first byte
      {"bytes=" + std::to_string(size - 1) + "-", 206, size - 1, size - 1},  // the last byte
      {"bytes=-10", 206, size - 10, size - 1},                               // a suffix
      {"bytes=100-199", 206, 100, 199},
      {"bytes=0-,0-,0-", 200, 0, size - 1},                // a list is not honoured
      {"bytes=" + std::to_string(size) + "-", 416, 0, 0},  // past the end
  };
  for (const Case& c : cases) {
    auto res = client->Get(path, httplib::Headers{{"Range", c.range}});
    ASSERT_TRUE(res) << c.range;
    ASSERT_EQ(res->status, c.status) << c.range;
    if (c.status == 206) {
      EXPECT_EQ(res->body,
                pdf_->substr(static_cast<std::size_t>(c.first), static_cast<std::size_t>(c.last - c.first + 1)));
      EXPECT_EQ(res->get_header_value("Content-Range"),
                "bytes " + std::to_string(c.first) + "-" + std::to_string(c.last) + "/" + std::to_string(size));
    } else if (c.status == 416) {
      EXPECT_EQ(res->get_header_value("Content-Range"), "bytes */" + std::to_string(size));
    } else {
      EXPECT_EQ(res->body, *pdf_);
    }
  }
  // Other routes ignore ranges.
  auto health = client->Get("/health", httplib::Headers{{"Range", "bytes=0-0,0-1,0-2"}});
  EXPECT_EQ(health->status, 200);
  EXPECT_NO_THROW(Json::parse(health->body));

  // An unknown id gives 404 with a JSON detail message rather than a body of file bytes.
  auto unknown = client->Get("/references/0123/pdf");
  EXPECT_EQ(unknown->status, 404);
  EXPECT_EQ(Json::parse(unknown->body)["detail"], "Reference not found.");
  // A request with an Origin header from another site is refused with 403, and the PDF bytes are
  // not sent.
  auto foreign = client->Get(path, httplib::Headers{{"Origin", "http://localhost:5173"}});
  EXPECT_EQ(foreign->status, 403);
  EXPECT_NE(foreign->body, *pdf_);
}

// The scripted answer cites [1] twice. The first quote is a line that exists on page 3. The second
// changes "zebrafish" to "salmon", so it must come back with found set to false. The expected
// found value for the first quote is worked out from the text of the first used chunk.
TEST_F(ReaderApi, ChatQuotesAreCheckedAgainstTheirSources) {
  Json hits = search("zebrafish outcomes");
  ASSERT_FALSE(hits.empty());
  lib_->ai.push(
      FakeMessagesApi::text({"The cohort \"Page 3 line 4 reports on zebrafish outcomes in the cohort\" [1], but not "
                             "\"Page 3 line 4 reports on salmon outcomes in the cohort\" [1]."}));
  auto res = lib_->post_json("/chat", {{"question", "What about zebrafish outcomes?"}});
  ASSERT_EQ(res->status, 200) << res->body;
  Json chat = Json::parse(res->body);
  ASSERT_EQ(chat["quotes"].size(), 2u) << res->body;
  EXPECT_EQ(chat["quotes"][0], Json({{"text", "Page 3 line 4 reports on zebrafish outcomes in the cohort"},
                                     {"source", 1},
                                     {"found", chat["used_chunks"][0]["text"].get<std::string>().find(
                                                   "Page 3 line 4 reports on zebrafish") != std::string::npos}}));
  EXPECT_EQ(chat["quotes"][1]["found"], false);
  // The model was told each source's pages.
  std::string sent = lib_->ai.requests().back().json()["messages"][0]["content"];
  EXPECT_NE(sent.find("\"pages\": \"p"), std::string::npos) << sent.substr(0, 400);
  // Every source chunk returned with the answer has a page number.
  for (const Json& source : chat["used_chunks"]) EXPECT_TRUE(source["page_start"].is_number_integer());
}

}  // namespace
}  // namespace carrel::testing
