// The import endpoints of the real backend over HTTP: name checks, PDFs MuPDF cannot open, pages
// without text, and the answers' fields.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "pdf_fixtures.hpp"
#include "test_support.hpp"
#include "text.hpp"

namespace carrel::testing {
namespace {

using Json = nlohmann::json;

class ImportApi : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    backend_ = new BackendProcess(dir_->path());
  }
  static void TearDownTestSuite() {
    delete backend_;
    delete dir_;
  }

  static httplib::Result upload(const std::string& path, const std::string& filename, const std::string& bytes) {
    return backend_->client()->Post(path, httplib::MultipartFormDataItems{{"file", bytes, filename, "application/pdf"}});
  }

  static inline TempDir* dir_ = nullptr;
  static inline BackendProcess* backend_ = nullptr;
};

TEST_F(ImportApi, ParseAnswersTheTextAndCounts) {
  PdfSpec spec = article_spec("血糖控制 Glucose control", 3);
  auto res = upload("/parse", "論文 paper.PDF", make_pdf(spec));
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  Json body = Json::parse(res->body);
  std::string text = expected_text(spec);
  std::u32string text32 = text::to_u32(text);
  EXPECT_EQ(body["filename"], "論文 paper.PDF");
  EXPECT_EQ(body["pages"], 3);
  EXPECT_EQ(body["chars"], text32.size());
  EXPECT_EQ(body["text"], text);
  EXPECT_EQ(body["text_preview"], text::to_utf8(text32.substr(0, 1500)));
  std::vector<std::string> keys;
  nlohmann::ordered_json ordered = nlohmann::ordered_json::parse(res->body);
  for (auto& [key, value] : ordered.items()) keys.push_back(key);
  EXPECT_EQ(keys, std::vector<std::string>({"filename", "pages", "chars", "text_preview", "text"}));
}

TEST_F(ImportApi, ParseOfPagesWithoutTextGivesOnlyPageSeparators) {
  PdfSpec spec;
  spec.pages = {PdfPage{{}, true}, PdfPage{{}, true}, PdfPage{{}, true}, PdfPage{{}, true}};
  auto res = upload("/parse", "scan.pdf", make_pdf(spec));
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(Json::parse(res->body)["chars"], 3);
}

TEST_F(ImportApi, UploadErrors) {
  PdfSpec locked = article_spec("Locked", 3);
  locked.lock = PdfLock::user_password;
  const std::string good = make_pdf(article_spec("A good article", 3));
  struct Case {
    std::string filename;
    std::string bytes;
    int status;
    std::string detail_prefix;
  } cases[] = {
      {"paper.pdf.txt", good, 400, "Only PDF files are supported."},
      {"", good, 400, "Only PDF files are supported."},
      {"paper", good, 400, "Only PDF files are supported."},
      {"page.pdf", "<html><body>not a PDF</body></html>", 400, "Cannot open PDF: "},
      {"empty.pdf", "", 400, "Cannot open PDF: "},
      {"cut.pdf", good.substr(0, 150), 400, "Cannot open PDF: "},
      {"locked.pdf", make_pdf(locked), 400, "Cannot open PDF: "},
  };
  for (const std::string path : {"/parse"}) {
    for (const Case& c : cases) {
      auto res = upload(path, c.filename, c.bytes);
      ASSERT_TRUE(res) << path << " " << c.filename;
      EXPECT_EQ(res->status, c.status) << path << " " << c.filename << " " << res->body;
      std::string detail = Json::parse(res->body)["detail"];
      EXPECT_TRUE(detail.starts_with(c.detail_prefix)) << path << " " << c.filename << ": " << detail;
      if (c.detail_prefix.ends_with(": ")) {
        EXPECT_GT(detail.size(), c.detail_prefix.size()) << path << " " << c.filename;
      }
    }
    // No file part at all is a validation failure.
    auto res = backend_->client()->Post(path, httplib::MultipartFormDataItems{{"other", "x", "a.pdf", "application/pdf"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 422) << path;
  }
}

}  // namespace
}  // namespace carrel::testing
