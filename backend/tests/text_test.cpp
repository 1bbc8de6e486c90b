#include "text.hpp"

#include <gtest/gtest.h>

namespace text = carrel::text;

TEST(Text, CountsAndCutsCodePoints) {
  EXPECT_EQ(text::length("a統合b"), 4u);
  EXPECT_EQ(text::slice("a統合b😀c", 1, 4), "統合b😀");
  EXPECT_EQ(text::slice("abc", 5), "");
  // Invalid bytes count as one U+FFFD each and come out replaced.
  EXPECT_EQ(text::length("a\xff\xfe"), 3u);
  EXPECT_EQ(text::sanitize_utf8("a\xffz"), "a\xEF\xBF\xBDz");
  EXPECT_EQ(text::sanitize_utf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // overlong form
}

TEST(Text, WritesOnlyValidUtf8) {
  const std::pair<char32_t, std::string> cases[] = {
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      // Surrogates and values past U+10FFFF have no UTF-8 form.
      {0xD800, "\xEF\xBF\xBD"},
      {0xDFFF, "\xEF\xBF\xBD"},
      {0x110000, "\xEF\xBF\xBD"},
      {0xFFFFFFFF, "\xEF\xBF\xBD"},
  };
  for (const auto& [code_point, utf8] : cases) {
    SCOPED_TRACE(::testing::Message() << "U+" << std::hex << static_cast<unsigned>(code_point));
    EXPECT_EQ(text::to_utf8(code_point), utf8);
    EXPECT_EQ(text::to_utf8(std::u32string(1, code_point)), utf8);
  }
}

TEST(Text, LowerTrimAndNfkd) {
  EXPECT_EQ(text::lower("ÀBÇ İ"), "àbç i̇");
  EXPECT_EQ(text::trim("\u3000 x y\u00a0\n"), "x y");
  EXPECT_TRUE(text::is_blank(" \t\u2003"));
  EXPECT_EQ(text::nfkd("ﬁ²"), "fi2");
}

TEST(Text, RegexWordBoundariesFollowUnicodeLetters) {
  text::Regex rct(R"(\brct\b)");
  EXPECT_TRUE(rct.search("an rct of"));
  EXPECT_FALSE(rct.search("rct研究"));
  auto m = text::Regex(R"((\d+)-(\d+)?)").find("頁 12-");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->start, 2u);
  EXPECT_EQ(m->groups[1], "12");
  EXPECT_FALSE(m->groups[2].has_value());
  EXPECT_THROW(text::Regex("(unclosed"), std::invalid_argument);
}
