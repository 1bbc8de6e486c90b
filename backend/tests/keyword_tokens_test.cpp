// Keyword words and the full-text queries built from them, checked through SQLite's own reading of
// those queries over a table cut by the same tokenizer.
#include "keyword_tokens.hpp"

#include <gtest/gtest.h>

#include "keyword_table.hpp"

namespace carrel {
namespace {

TEST(KeywordQueries, FindTheTextTheyCameFrom) {
  const char* texts[] = {
      "Metformin lowered HbA1c in older adults",
      "中文医学文献检索与系统评价方法",
      "Die Ärzte untersuchten die Straße",
      "תוצאות צה\"ל ומחקר",  // a Hebrew abbreviation holds a double quote
      "col·lecció xŀ",       // "ŀ" folds to "l·", which cuts apart again
      "ＡＢＣ ﬁnal ２０２０",
  };
  testing::KeywordTable table;
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    table.hold(text);
    EXPECT_EQ(table.matches(any_term_query(query_terms(text))), 1);
    EXPECT_EQ(table.matches(phrase_prefix_query(text)), 1);
  }
}

// The query side cuts a quoted word again and drops it when it is too long, so the stored side
// must drop it too or the word could never be found.
TEST(KeywordQueries, AQuestionGivesItsFirstDistinctTermsOnly) {
  std::string question = "the the metformin";
  for (int i = 0; i < 1000; ++i) question += " term" + std::to_string(i);
  std::vector<std::string> terms = query_terms(question);
  ASSERT_EQ(terms.size(), kMaxQueryTerms);
  EXPECT_EQ(terms.front(), "metformin");
  EXPECT_EQ(terms.back(), "term" + std::to_string(kMaxQueryTerms - 2));
}

TEST(KeywordQueries, AWordFoldedPastTheLengthLimitIsDropped) {
  std::string word = "ĿDiea" + std::string(58, 'p');  // 64 bytes, the limit, until "Ŀ" folds to three
  EXPECT_TRUE(word_tokens(word).empty());
  EXPECT_EQ(word_tokens(word + "s tail").size(), 1u);
}

}  // namespace
}  // namespace carrel
