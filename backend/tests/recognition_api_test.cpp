// The import of scanned PDFs through the real backend: the record counts its recognised pages,
// and a scan is refused in plain words when recognition is turned off.
#include <gtest/gtest.h>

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
