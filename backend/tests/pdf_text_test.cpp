// Text extraction from generated PDFs: page text and order, metadata from the information
// dictionary and the XMP packet, files MuPDF cannot open, and extractions on many threads at once.
#include "pdf_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "hostile_pdfs.hpp"
#include "pdf_fixtures.hpp"
#include "test_support.hpp"

namespace carrel {
namespace {

using testing::PdfLayout;
using testing::PdfLock;
using testing::PdfPage;

// Scans the metadata pairs in order and returns the first value whose key matches, so a duplicate
// key yields its earliest value. The "<absent>" result lets a test tell a missing key from a key
// whose value is the empty string.
std::string entry(const ParsedPDF& parsed, const std::string& name) {
  for (const auto& [key, value] : parsed.metadata)
    if (key == name) return value;
  return "<absent>";
}

TEST(PdfText, ArticleTextPagesAndInformationEntries) {
  PdfLayout layout = testing::article_layout("血糖控制與心血管事件 Glucose control and cardiovascular events", 4,
                                             "10.5555/carrel.meta.2021.1");
  // An empty Keywords entry is added so the test can check that an empty value is kept rather than
  // dropped; a dropped one would read as "<absent>".
  layout.info.push_back({"Keywords", ""});
  ParsedPDF parsed = extract_pdf(testing::make_pdf(layout));

  EXPECT_EQ(parsed.pages, 4);
  EXPECT_EQ(parsed.text, testing::expected_text(layout));
  // Keys come back in lower case: the "Keywords" entry pushed above is looked up as "keywords".
  EXPECT_EQ(entry(parsed, "title"), "血糖控制與心血管事件 Glucose control and cardiovascular events");
  EXPECT_EQ(entry(parsed, "author"), "Lin Mei-Hua; John Carter");
  EXPECT_EQ(entry(parsed, "subject"), "doi:10.5555/carrel.meta.2021.1");
  EXPECT_EQ(entry(parsed, "keywords"), "");  // an empty value stays
}

TEST(PdfText, XmpPropertiesFollowTheInformationEntries) {
  PdfLayout layout = testing::article_layout("Statins in the elderly", 3);
  // The packet carries "&amp;", an XML entity; the title check below expects it decoded to a plain
  // "&".
  layout.xmp = testing::xmp_packet("Statins &amp; the elderly", "10.5555/carrel.xmp.77");
  ParsedPDF parsed = extract_pdf(testing::make_pdf(layout));

  EXPECT_EQ(entry(parsed, "xmp:doi"), "10.5555/carrel.xmp.77");             // prism:doi attribute
  EXPECT_EQ(entry(parsed, "xmp:identifier"), "doi:10.5555/carrel.xmp.77");  // dc:identifier element
  EXPECT_EQ(entry(parsed, "xmp:title"), "Statins & the elderly");           // rdf:Alt
  EXPECT_EQ(entry(parsed, "xmp:creator"), "Lin Mei-Hua; John Carter");      // rdf:Seq
  // A key the packet is not expected to yield reads as the "<absent>" marker from entry().
  EXPECT_EQ(entry(parsed, "xmp:about"), "<absent>");
  // Information entries come first.
  EXPECT_EQ(parsed.metadata.front().first, "title");
}

TEST(PdfText, PagesWithoutTextLayerGiveOnlyThePageSeparators) {
  PdfLayout layout;
  layout.pages = {PdfPage{{}, true}, PdfPage{{}, true}, PdfPage{{}, true}};
  ParsedPDF parsed = extract_pdf(testing::make_pdf(layout));
  EXPECT_EQ(parsed.pages, 3);
  // Three pages give two newlines: one separator between each pair of pages and none after the
  // last, and no text from the pages themselves.
  EXPECT_EQ(parsed.text, "\n\n");
}

TEST(PdfText, PasswordlessEncryptionIsDecrypted) {
  PdfLayout layout = testing::article_layout("Encrypted without a user password", 3, "10.5555/carrel.rc4.1");
  // With only an owner password set, the file is encrypted but opens without a user password, so
  // extraction must decrypt it to get the text and the title.
  layout.lock = PdfLock::owner_only;
  ParsedPDF parsed = extract_pdf(testing::make_pdf(layout));
  EXPECT_EQ(parsed.text, testing::expected_text(layout));
  EXPECT_EQ(entry(parsed, "title"), "Encrypted without a user password");
}

// Every case must throw PdfOpenError with a non-empty message. A case that returns normally is
// recorded as a failure, and an exception of any other type escapes the loop and fails the test.
TEST(PdfText, BytesThatDoNotOpenAsPdf) {
  PdfLayout locked = testing::article_layout("Locked", 3);
  locked.lock = PdfLock::user_password;
  // A well-formed article is made once, and its first 200 bytes serve as a file cut off early.
  std::string article = testing::make_pdf(testing::article_layout("Truncated", 3));
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"html", "<!doctype html><html><body>Not a PDF</body></html>"},
      {"header only", "%PDF-1.7\n"},
      {"truncated early", article.substr(0, 200)},
      {"needs a password", testing::make_pdf(locked)},
  };
  for (const Case& c : cases) {
    try {
      extract_pdf(c.bytes);
      ADD_FAILURE() << c.name << ": opened";
    } catch (const PdfOpenError& e) {
      EXPECT_NE(std::string(e.what()), "") << c.name;
    }
  }
}

// Eight threads each extract the same PDF eight times. The odd-numbered threads also try a copy
// cut to a third of its length between rounds, so failed opens run alongside good ones. Any wrong
// text or exception from the good file counts as a mismatch.
TEST(PdfText, ConcurrentExtractionsAgree) {
  PdfLayout layout = testing::article_layout("并行 extraction", 5);
  const std::string pdf = testing::make_pdf(layout);
  const std::string expected = testing::expected_text(layout);
  std::string broken = pdf.substr(0, pdf.size() / 3);
  // Atomic because all eight threads increment it at once.
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // Captures by reference; pdf, expected, broken and mismatches outlive every thread because all
    // are joined before the count is read.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 8; ++i) {
        try {
          if (extract_pdf(pdf).text != expected) ++mismatches;
        } catch (const std::exception&) {
          ++mismatches;
        }
        try {
          if (t % 2) extract_pdf(broken);  // may or may not open; must not disturb the others
        } catch (const std::exception&) {
        }
      }
    });
  }
  // All threads must finish before mismatches is read, or late increments would be missed.
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
}

// A document may have so many pages, so much text and so much time; the page count is the tree's
// own, so that a small file naming one page a hundred million times is refused before any reading.
TEST(PdfText, WorkPerDocumentIsBounded) {
  // The argument acts as a power of ten: 3 gives a tree of 1000 pages, 8 gives 10^8, and 4 gives
  // 10^4.
  const std::string thousand_pages = testing::page_tree_pdf(3);
  EXPECT_EQ(extract_pdf(thousand_pages).pages, 1000);
  try {
    extract_pdf(testing::page_tree_pdf(8));
    ADD_FAILURE() << "a tree of 10^8 pages was read";
  } catch (const PdfTooLargeError& e) {
    // 10^8 pages exceeds the default limit of 5000, so the document is refused with a message
    // giving both numbers.
    EXPECT_STREQ(e.what(), "PDF has 100000000 pages, more than the 5000 a document may have.");
  }
  {
    // A limit of 999 is one below the tree's 1000 pages, enough to turn the earlier success into a
    // refusal; the limit is taken from the environment when extraction runs.
    testing::ScopedEnv pages("CARREL_PDF_MAX_PAGES", "999");
    EXPECT_THROW(extract_pdf(thousand_pages), PdfTooLargeError);
  }
  {
    // A 1 MB cap on text is below what a 400-page article produces, so extraction is refused as
    // too large.
    testing::ScopedEnv text("CARREL_PDF_MAX_TEXT_MB", "1");
    PdfLayout layout = testing::article_layout("Long text", 400);
    EXPECT_THROW(extract_pdf(testing::make_pdf(layout)), PdfTooLargeError);
  }
  // Raising the page limit to 10000 lets the 10^4-page tree pass the page check. The 0.01-second
  // limit is then what stops it, so the error must be PdfTimeoutError and not PdfTooLargeError.
  testing::ScopedEnv pages("CARREL_PDF_MAX_PAGES", "10000");
  testing::ScopedEnv time("CARREL_PDF_TIME_LIMIT_SECONDS", "0.01");
  EXPECT_THROW(extract_pdf(testing::page_tree_pdf(4)), PdfTimeoutError);
}

}  // namespace
}  // namespace carrel
