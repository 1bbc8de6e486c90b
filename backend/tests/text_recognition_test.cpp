// Text recognition of pages without a usable text layer: the rule that picks them, the rule that
// reads a page again with Chinese, and the extraction of scanned pages made from generated text
// pages (an image-only page, one next to a page with a good text layer, an image over a garbage
// layer, a CJK page), the settings that turn it off and limit its time, a damaged image and the
// progress reports.
#include "text_recognition.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <sstream>

#include "pdf_fixtures.hpp"
#include "pdf_text.hpp"
#include "scan_fixtures.hpp"
#include "test_support.hpp"
#include "text.hpp"

namespace carrel::testing {
namespace {

const std::vector<std::string> kEnglish = {
    "Randomised trial of early walking after hip fracture surgery",
    "Patients who walked within two days had fewer complications",
    "and shorter hospital stays than patients kept in bed longer.",
};

// Each page is built from the three lines of kEnglish.
PdfLayout english_layout(int pages = 1) {
  PdfLayout layout;
  for (int i = 0; i < pages; ++i) layout.pages.push_back(PdfPage{kEnglish, false, {14, 14, 14}});
  return layout;
}

// The share of the words of `lines` found in `text` (lower case, punctuation stripped).
double word_recall(const std::vector<std::string>& lines, const std::string& text) {
  auto words = [](const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(text::lower(s));
    for (std::string w; in >> w;) {
      std::erase_if(w, [](char c) { return c == '.' || c == ','; });
      out.push_back(w);
    }
    return out;
  };
  std::vector<std::string> found = words(text);
  std::multiset<std::string> pool(found.begin(), found.end());
  int total = 0, hits = 0;
  for (const std::string& line : lines)
    for (const std::string& w : words(line)) {
      ++total;
      if (auto it = pool.find(w); it != pool.end()) {
        ++hits;
        pool.erase(it);
      }
    }
  return total ? double(hits) / total : 0;
}

// Blank text and the lines marked true need recognition. Prose, short labels, page numbers,
// numeric table rows and CJK text count as usable layers.
TEST(TextRecognitionRule, PicksBlankAndUnusableLayersOnly) {
  struct Case {
    std::string text;
    bool needs;
  } cases[] = {
      {"", true},
      {" \n \n", true},
      {"Patients who walked within two days had fewer complications.\n", false},
      {"Figure 3\n", false},
      {"12\n", false},
      {"Age 64.2 (12.1) 0.003 1.45–2.10 <0.001 n = 312\n", false},
      {"早期下床活動可減少併發症\n", false},
      {"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD walked \xEF\xBF\xBD\xEF\xBF\xBD\n", true},
      {"P a t i e n t s w h o w a l k e d\n", true},
      {"\xEE\x80\x81\xEE\x80\x82\xEE\x80\x83 \xEE\x80\x84\xEE\x80\x85 trial\n", true},
      {"#$% &*( )!@ ^^ trial\n", true},
  };
  for (const Case& c : cases) EXPECT_EQ(needs_recognition(c.text), c.needs) << c.text;
}

// Doubtful words are mixed with confident "walking" words. The 57 and 58 cases pin the boundary: 3
// doubtful words out of 60 (one twentieth) show the script, while 3 out of 61 do not.
TEST(TextRecognitionRule, ReadsAgainWithChineseOnRunsOfCapitalsOnly) {
  struct Case {
    const char* name;
    std::vector<ReadWord> doubtful;  // beside `plain` words read with confidence
    int plain;
    bool shows;
  } cases[] = {
      {"Chinese lines read as capitals",
       {{"BRED", 33}, {"MESS", 0}, {"MRRMOARSEMIR,", 0}, {"EEFA", 12}, {"(ROB)", 0}},
       40,
       true},
      {"figure noise: short, lower case, punctuation",
       {{"ghB", 0}, {"pa", 21}, {"Fe,", 29}, {".", 0}, {"wah.", 32}, {"SG", 31}, {"ET", 14}, {"eae", 24}, {"©", 24}},
       40,
       false},
      {"acronyms read with confidence", {{"RCT", 95}, {"BMI", 91}, {"HIV", 88}, {"ICU", 60}}, 10, false},
      {"a twentieth of the words", {{"BRED", 0}, {"MESS", 0}, {"EEFA", 0}}, 57, true},
      {"less than a twentieth", {{"BRED", 0}, {"MESS", 0}, {"EEFA", 0}}, 58, false},
      {"two runs on a short page", {{"BRED", 0}, {"MESS", 0}}, 2, false},
      {"a lower-case letter, two capitals", {{"BREd", 0}, {"MEs", 0}, {"EF", 0}, {"A.B", 0}}, 2, false},
      {"nothing read", {}, 0, false},
  };
  for (const Case& c : cases) {
    std::vector<ReadWord> words = c.doubtful;
    words.insert(words.end(), c.plain, ReadWord{"walking", 96});
    EXPECT_EQ(shows_unread_script(words), c.shows) << c.name;
  }
}

TEST(TextRecognition, ReadsAnImageOnlyPageLikeATextLayer) {
  // An image-only page must be read as one page starting at 0, ending in a newline and with no
  // blank lines.
  ParsedPDF parsed = extract_pdf(scan_pdf(make_pdf(english_layout())));
  EXPECT_EQ(parsed.ocr_pages, 1);
  EXPECT_GE(word_recall(kEnglish, parsed.text), 0.95) << parsed.text;
  EXPECT_EQ(parsed.page_starts, std::vector<long long>{0});
  EXPECT_TRUE(parsed.text.ends_with("\n"));
  EXPECT_EQ(parsed.text.find("\n\n"), std::string::npos) << "no blank lines, as in a text layer";
}

TEST(TextRecognition, KeepsGoodLayersAndReplacesGarbageOnes) {
  const std::string digital = make_pdf(english_layout(2));
  const ParsedPDF original = extract_pdf(digital);
  PdfLayout garbage;
  // The garbage layer's second page supplies the spaced letters that must not survive.
  garbage.pages = {PdfPage{{"x"}}, PdfPage{{"q z k v b n m w", "t r s l p"}}};
  const std::string hidden = make_pdf(garbage);

  // A good text layer next to a scanned page, and a scanned page over a garbage layer.
  for (ScanPage second : {ScanPage::image, ScanPage::image_over_text}) {
    // The first page keeps its text layer and the second is scanned, with or without the garbage
    // layer beneath it.
    ParsedPDF parsed = extract_pdf(scan_pdf(digital, {ScanPage::text, second}, hidden));
    EXPECT_EQ(parsed.ocr_pages, 1);
    ASSERT_EQ(parsed.page_starts.size(), 2u);
    EXPECT_EQ(parsed.page_starts[1], original.page_starts[1]) << "the first page's text is the layer's";
    // The first page's text must match, byte for byte, the extraction of the purely digital PDF.
    EXPECT_EQ(text::slice(parsed.text, 0, static_cast<std::size_t>(parsed.page_starts[1])),
              text::slice(original.text, 0, static_cast<std::size_t>(original.page_starts[1])));
    std::string page2 = text::slice(parsed.text, static_cast<std::size_t>(parsed.page_starts[1]));
    EXPECT_GE(word_recall(kEnglish, page2), 0.95) << page2;
    EXPECT_EQ(page2.find("q z k"), std::string::npos);
  }
}

TEST(TextRecognition, ReadsChineseWhenThePageShowsIt) {
  const std::vector<std::string> lines = {"早期下床活動可減少髖部骨折術後的併發症", "病人在兩天內下床者住院天數較短",
                                          "Early walking after hip fracture surgery"};
  // Drawn at 18 pt and rendered at the default 200 dpi.
  ParsedPDF parsed = extract_pdf(scan_pdf(drawn_pdf(lines, 18)));
  EXPECT_EQ(parsed.ocr_pages, 1);
  // Character recall over the two CJK lines, with each character of the result used once. The
  // English line is checked separately.
  std::u32string want = text::to_u32(lines[0] + lines[1]), got = text::to_u32(parsed.text);
  std::multiset<char32_t> pool(got.begin(), got.end());
  std::size_t hits = 0;
  for (char32_t c : want)
    if (auto it = pool.find(c); it != pool.end()) {
      ++hits;
      pool.erase(it);
    }
  EXPECT_GE(double(hits) / want.size(), 0.9) << parsed.text;
  EXPECT_NE(parsed.text.find("Early"), std::string::npos) << parsed.text;
}

TEST(TextRecognition, SettingsTurnItOffAndLimitItsTime) {
  const std::string scan = scan_pdf(make_pdf(english_layout()));
  struct Case {
    const char* name;
    const char* value;
  } cases[] = {{"CARREL_OCR", "off"}, {"CARREL_OCR_PAGE_SECONDS", "0.01"}};
  for (const Case& c : cases) {
    // ScopedEnv lives inside the loop body, so each setting is restored before the next case.
    ScopedEnv env(c.name, c.value);
    ParsedPDF parsed = extract_pdf(scan);
    EXPECT_EQ(parsed.ocr_pages, 0) << c.name;
    EXPECT_TRUE(text::is_blank(parsed.text)) << c.name;
  }
  // Recognition turned off by the caller.
  EXPECT_EQ(extract_pdf(scan, {.enabled = false}).ocr_pages, 0);
}

TEST(TextRecognition, ADamagedImageLeavesThePageEmpty) {
  // An image whose JPEG data is noise: MuPDF draws nothing of it.
  const std::string content = "q 450 0 0 600 72 120 cm /Im1 Do Q";
  const std::string jpeg = "\xFF\xD8\xFF\xE0 not a JPEG at all";
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  // Objects are numbered from 1 in the order they are added; their byte offsets are kept for the
  // cross-reference table.
  auto object = [&](const std::string& body) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
  };
  object("<< /Type /Catalog /Pages 2 0 R >>");
  object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  object(
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /XObject << /Im1 5 0 R "
      ">> >> >>");
  // The content stream draws Im1 over 450 × 600 points with its corner at (72, 120).
  object("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
  object(
      "<< /Type /XObject /Subtype /Image /Width 800 /Height 1000 /ColorSpace /DeviceGray /BitsPerComponent 8 "
      "/Filter /DCTDecode /Length " +
      std::to_string(jpeg.size()) + " >>\nstream\n" + jpeg + "\nendstream");
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 6\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    char line[32];
    // Each xref entry must be exactly 20 bytes: a 10-digit offset, a 5-digit generation, "n" and
    // the line end.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    pdf += line;
  }
  // /Size 6 counts the free entry 0 plus the five objects.
  pdf += "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";

  ParsedPDF parsed = extract_pdf(pdf);
  EXPECT_EQ(parsed.pages, 1);
  EXPECT_EQ(parsed.ocr_pages, 0);
  // The page is still counted, but no recognition is recorded and the text stays blank.
  EXPECT_TRUE(text::is_blank(parsed.text));
}

TEST(TextRecognition, ReportsProgressPageByPage) {
  // Only the first and third pages are images, so two pages are recognised.
  const std::string scan = scan_pdf(make_pdf(english_layout(3)), {ScanPage::image, ScanPage::text, ScanPage::image});
  std::mutex mutex;
  std::vector<std::pair<int, int>> reports;
  // The lock keeps `reports` consistent if progress comes from more than one thread.
  ParsedPDF parsed = extract_pdf(scan, {.enabled = true, .progress = [&](int done, int total) {
                                          std::lock_guard lock(mutex);
                                          reports.emplace_back(done, total);
                                        }});
  EXPECT_EQ(parsed.ocr_pages, 2);
  // A report of 0 done comes before the first page, then one report follows each recognised page.
  EXPECT_EQ(reports, (std::vector<std::pair<int, int>>{{0, 2}, {1, 2}, {2, 2}}));
  // A PDF with a text layer on every page reports nothing.
  reports.clear();
  extract_pdf(make_pdf(english_layout()),
              {.enabled = true, .progress = [&](int d, int t) { reports.emplace_back(d, t); }});
  EXPECT_TRUE(reports.empty());
}

}  // namespace
}  // namespace carrel::testing
