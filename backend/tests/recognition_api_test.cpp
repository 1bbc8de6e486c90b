// The import of scanned PDFs through the real backend: the record counts its recognised pages,
// the health data lists the recognition while it runs, and a scan is refused in plain words when
// recognition is turned off.
#include <gtest/gtest.h>

#include <future>

#include <nlohmann/json.hpp>

#include "library_backend.hpp"
#include "pdf_fixtures.hpp"
#include "scan_fixtures.hpp"

namespace carrel::testing {
namespace {

using Json = nlohmann::json;

std::string scanned_article(int pages) {
  return scan_pdf(make_pdf(article_layout("Early walking after surgery", pages)));
}

TEST(RecognitionApi, ImportsAScanCountingItsRecognisedPages) {
  LibraryBackend lib;
  auto res = lib.upload("/references/import", "scan.pdf", scanned_article(3));
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  Json record = Json::parse(res->body);
  EXPECT_EQ(record["ocr_pages"], 3);
  EXPECT_EQ(record["pages"], 3);
  // The list row carries the count too, and no recognition is listed once the import is over.
  auto list = lib.get("/references");
  ASSERT_TRUE(list);
  EXPECT_EQ(Json::parse(list->body)[0]["ocr_pages"], 3);
  EXPECT_EQ(Json::parse(lib.get("/health")->body)["recognition"], Json::array());
}

TEST(RecognitionApi, HealthListsTheRecognitionWhileItRuns) {
  LibraryBackend lib;
  auto import =
      std::async(std::launch::async, [&] { return lib.upload("/references/import", "scan.pdf", scanned_article(4)); });
  std::vector<Json> reports;
  while (import.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
    auto health = lib.get("/health");
    ASSERT_TRUE(health);
    Json listed = Json::parse(health->body)["recognition"];
    if (!listed.empty()) reports.push_back(listed);
  }
  auto res = import.get();
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  ASSERT_FALSE(reports.empty()) << "no health answer listed the recognition";
  int done = 0;
  for (const Json& listed : reports) {
    ASSERT_EQ(listed.size(), 1u) << listed;
    EXPECT_EQ(listed[0]["file"], "scan.pdf");
    EXPECT_EQ(listed[0]["total"], 4);
    EXPECT_GE(listed[0]["done"].get<int>(), done) << "pages done never go back";
    done = listed[0]["done"].get<int>();
  }
  EXPECT_LT(reports.front()[0]["done"].get<int>(), 4) << "listed before the last page was read";
  EXPECT_EQ(Json::parse(lib.get("/health")->body)["recognition"], Json::array());
}

TEST(RecognitionApi, RefusesAScanWhenRecognitionIsOff) {
  LibraryBackend lib(Env{{"CARREL_OCR", "off"}});
  auto res = lib.upload("/references/import", "scan.pdf", scanned_article(3));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_EQ(Json::parse(res->body)["detail"], "This PDF has no text layer, and text recognition is turned off.");
  EXPECT_EQ(lib.count("references"), 0);
}

}  // namespace
}  // namespace carrel::testing
