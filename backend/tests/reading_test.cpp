// The pieces that let a hit name its page and a quote be checked: words joined again at line ends,
// the pages of chunks, the densest run of query words, byte ranges of the stored PDF, and quotes
// looked up in their sources.
#include <gtest/gtest.h>

#include "byte_range.hpp"
#include "chunk_pages.hpp"
#include "embeddings.hpp"
#include "line_hyphens.hpp"
#include "passage_span.hpp"
#include "quote_check.hpp"
#include "text.hpp"

namespace carrel {
namespace {

TEST(LineEndHyphens, Table) {
  struct Case {
    const char* text;
    const char* expected;
    std::size_t joined;
  } cases[] = {
      {"Infor-\nmation processing", "Information processing", 1},
      {"cognitive pro- \n  cesses were", "cognitive processes were", 1},
      {"soft\u00ADhyphen is not at an end", "soft\u00ADhyphen is not at an end", 0},
      {"trans\u00AD\nport", "transport", 1},
      {"Type-\nA patients", "Type-\nA patients", 0},                  // a capital letter follows
      {"COVID-\n19 cases", "COVID-\n19 cases", 0},                    // a digit follows
      {"at follow-\nup visits", "at follow-\nup visits", 0},          // a known compound
      {"evidence-\nbased care", "evidence-\nbased care", 0},          // a known compound
      {"self-\nreported pain", "self-\nreported pain", 0},            // a known first half
      {"pre- \nand post-operative", "pre- \nand post-operative", 0},  // a suspended hyphen
      {"range 10-\nabc", "range 10-\nabc", 0},                        // no letter before the hyphen
      {"end of text-", "end of text-", 0},
      {"de-\ntermined and re-\nported", "determined and reported", 2},
  };
  for (const Case& c : cases) {
    JoinedLines joined = join_line_end_hyphens(c.text);
    EXPECT_EQ(joined.text, c.expected) << c.text;
    EXPECT_EQ(joined.joined, c.joined) << c.text;
  }
}

// The pages of every chunk cut from pages of the given texts, as extraction joins them.
std::vector<ChunkPages> pages_of(const std::vector<std::string>& pages, long long max_chars, long long overlap,
                                 std::vector<TextChunk>* chunks_out = nullptr) {
  std::string text;
  std::vector<long long> starts;
  for (const std::string& page : pages) {
    if (!starts.empty()) text += '\n';
    starts.push_back(static_cast<long long>(text::length(text)));
    text += page;
  }
  std::vector<TextChunk> chunks = chunk_text_spans(text, max_chars, overlap);
  if (chunks_out) *chunks_out = chunks;
  return chunk_pages(text, starts, chunks);
}

TEST(ChunkPages, ChunkAcrossAPageBreak) {
  std::vector<TextChunk> chunks;
  auto pages = pages_of({"alpha beta\n", "gamma  delta\n", "epsilon\n"}, 1000, 0, &chunks);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].text, "alpha beta gamma delta epsilon");
  EXPECT_EQ(pages[0], (ChunkPages{{0, 1}, {11, 2}, {23, 3}}));
  auto span = [&](long long a, long long b) { return pages_of_span(pages[0], a, b).value(); };
  EXPECT_EQ(span(0, 5).first, 1);
  EXPECT_EQ(span(0, 5).last, 1);
  EXPECT_EQ(span(6, 16).first, 1);  // "beta gamma"
  EXPECT_EQ(span(6, 16).last, 2);
  EXPECT_EQ(span(11, 30).first, 2);
  EXPECT_EQ(span(11, 30).last, 3);
  EXPECT_EQ(span(23, 23).first, 3);  // an empty span is its start's page
}

TEST(ChunkPages, EmptyPagesOnePageAndChineseText) {
  // A page without text: its start meets the next page's, and the later page holds the text.
  auto with_blank = pages_of({"first page\n", "", "third page\n"}, 1000, 0);
  EXPECT_EQ(with_blank[0], (ChunkPages{{0, 1}, {11, 3}}));

  auto single = pages_of({"only one page of text\n"}, 1000, 0);
  EXPECT_EQ(single[0], (ChunkPages{{0, 1}}));

  // Chinese text, cut into several chunks with overlap: every chunk begins on the right page.
  std::vector<TextChunk> chunks;
  auto chinese = pages_of({"血糖控制的隨機試驗結果\n", "第二頁的內容與討論\n"}, 8, 2, &chunks);
  ASSERT_GT(chunks.size(), 2u);
  const std::u32string page_one = U"血糖控制的隨機試驗結果";
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const bool starts_on_first = chunks[i].start < static_cast<long long>(page_one.size());
    EXPECT_EQ(chinese[i].front().page, starts_on_first ? 1 : 2) << chunks[i].text;
  }

  EXPECT_TRUE(pages_of({}, 1000, 0).empty());
  EXPECT_EQ(pages_of_span({}, 0, 5), std::nullopt);
}

TEST(ChunkPages, StoredFormReadsBack) {
  ChunkPages pages{{0, 4}, {120, 5}};
  EXPECT_EQ(parse_chunk_pages(chunk_pages_text(pages)), pages);
  EXPECT_EQ(chunk_pages_text({}), "");
  for (const char* broken : {"", "[[1]]", "{}", "[[0,\"x\"]]", "not json"})
    EXPECT_TRUE(parse_chunk_pages(broken).empty());
}

TEST(DensestTermRun, FindsTheStretchWithMostQueryWords) {
  std::string text = "Insulin was mentioned early. ";
  for (int i = 0; i < 60; ++i) text += "filler ";
  text += "Here insulin therapy improved glucose and insulin doses fell.";
  TextWindow run = densest_term_run(text, {"insulin", "glucose"});
  std::string passage =
      text::slice(text, static_cast<std::size_t>(run.start), static_cast<std::size_t>(run.end - run.start));
  EXPECT_EQ(passage, "insulin therapy improved glucose and insulin");
  TextWindow none = densest_term_run("no such words", {"insulin"});
  EXPECT_EQ(none.start, 0);
  EXPECT_EQ(none.end, 13);
}

TEST(ByteRange, Table) {
  using K = api::ByteRange::Kind;
  struct Case {
    const char* header;
    K kind;
    std::uint64_t offset, length;
  } cases[] = {
      {"", K::whole, 0, 0},
      {"bytes=0-0", K::part, 0, 1},             // the first byte
      {"bytes=999-999", K::part, 999, 1},       // the last byte
      {"bytes=-1", K::part, 999, 1},            // suffix: the last byte
      {"bytes=-5000", K::part, 0, 1000},        // a suffix longer than the file
      {"bytes=100-", K::part, 100, 900},        // open-ended
      {"bytes=10-20000", K::part, 10, 990},     // past the end is cut
      {"bytes=1000-", K::unsatisfiable, 0, 0},  // starts at the end
      {"bytes=-0", K::unsatisfiable, 0, 0},
      {"bytes=0-,0-,0-", K::whole, 0, 0},  // a list is not honoured
      {"bytes=5-1", K::whole, 0, 0},       // reversed
      {"items=0-1", K::whole, 0, 0},
      {"bytes=abc", K::whole, 0, 0},
  };
  for (const Case& c : cases) {
    api::ByteRange range = api::byte_range(c.header, 1000);
    EXPECT_EQ(range.kind, c.kind) << c.header;
    if (c.kind == K::part) {
      EXPECT_EQ(range.offset, c.offset) << c.header;
      EXPECT_EQ(range.length, c.length) << c.header;
    }
  }
}

RetrievedContext source(long long number, const std::string& text) {
  RetrievedContext c;
  c.context_index = number;
  c.text = text;
  return c;
}

TEST(QuoteCheck, Table) {
  const std::vector<RetrievedContext> sources = {
      source(1, "Patients in the intervention group showed a marked reduc- tion in HbA1c after twelve weeks."),
      source(2, "本研究發現每日運動三十分鐘可以顯著降低空腹血糖濃度。The ﬁnal analysis included all participants."),
  };
  struct Case {
    const char* answer;
    std::vector<QuoteCheck> expected;
  } cases[] = {
      {"The trial reports \"showed a marked reduction in HbA1c after twelve weeks\" [1].",
       {{"showed a marked reduction in HbA1c after twelve weeks", 1, true}}},
      {"It says “showed a large reduction in HbA1c after twelve weeks” [1].",  // one word altered
       {{"showed a large reduction in HbA1c after twelve weeks", 1, false}}},
      {"Quoted from the wrong source: \"showed a marked reduction in HbA1c after twelve weeks\" [2].",
       {{"showed a marked reduction in HbA1c after twelve weeks", 2, false}}},
      {"No marker: \"the final analysis included all participants\".",  // ligature and case; every source
       {{"the final analysis included all participants", std::nullopt, true}}},
      {"研究指出「每日運動三十分鐘可以顯著降低空腹血糖濃度」[2]。",
       {{"每日運動三十分鐘可以顯著降低空腹血糖濃度", 2, true}}},
      {"研究指出「每日運動三十分鐘可以顯著提高空腹血糖濃度」[2]。",
       {{"每日運動三十分鐘可以顯著提高空腹血糖濃度", 2, false}}},
      {"Elided: \"Patients in the intervention group ... after twelve weeks\" [1]",
       {{"Patients in the intervention group ... after twelve weeks", 1, true}}},
      {"Short quotes such as \"marked reduction\" and 「空腹血糖」 are not checked [1].", {}},
      {"An answer with no quotes at all [1].", {}},
      {"A source that does not exist: \"showed a marked reduction in HbA1c after twelve weeks\" [9].",
       {{"showed a marked reduction in HbA1c after twelve weeks", 9, false}}},
  };
  for (const Case& c : cases) EXPECT_EQ(check_quotes(c.answer, sources), c.expected) << c.answer;
}

}  // namespace
}  // namespace carrel
