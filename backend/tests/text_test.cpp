#include "text.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace text = carrel::text;
using namespace std::string_view_literals;

namespace {

// The bytes of a case as a trace line: printable ASCII as it is, everything else as \xNN.
std::string shown(std::string_view bytes) {
  std::string out;
  for (char ch : bytes) {
    unsigned char b = static_cast<unsigned char>(ch);
    if (b >= 0x20 && b < 0x7F) {
      out += ch;
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      out += hex;
    }
  }
  return out;
}

}  // namespace

TEST(Text, CountsAndCutsCodePoints) {
  EXPECT_EQ(text::length("a統合b"), 4u);
  EXPECT_EQ(text::slice("a統合b😀c", 1, 4), "統合b😀");
  EXPECT_EQ(text::slice("abc", 5), "");
  // Invalid bytes count as one U+FFFD each and come out replaced.
  EXPECT_EQ(text::length("a\xff\xfe"), 3u);
  EXPECT_EQ(text::sanitize_utf8("a\xffz"), "a\xEF\xBF\xBDz");
  EXPECT_EQ(text::sanitize_utf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // overlong form
}

// Decoding: every valid sequence gives its code point; every byte that does not start a valid
// sequence gives one U+FFFD on its own, and the bytes after it are read afresh.
TEST(Text, DecodesUtf8ByteByByteWhereInvalid) {
  struct Case {
    std::string_view bytes;
    std::u32string_view points;
    bool valid;
  };
  const Case cases[] = {
      {""sv, U""sv, true},
      {"Carrel"sv, U"Carrel"sv, true},
      {"a\0b"sv, U"a\0b"sv, true},          // NUL is a code point like any other
      {"\xC3\xA9"sv, U"\u00E9"sv, true},    // é composed
      {"e\xCC\x81"sv, U"e\u0301"sv, true},  // é decomposed: two code points
      {"醫學"sv, U"\u91AB\u5B78"sv, true},
      {"医学"sv, U"\u533B\u5B66"sv, true},
      {"😀"sv, U"\U0001F600"sv, true},  // one code point, where UTF-16 needs a surrogate pair
      {"👨‍👩‍👧"sv, U"\U0001F468\u200D\U0001F469\u200D\U0001F467"sv, true},
      {"\xEF\xBF\xBD"sv, U"\uFFFD"sv, true},  // a U+FFFD in the input is itself valid
      {"\xEF\xBB\xBFx"sv, U"\uFEFFx"sv, true},
      // The first and last code point of each sequence length.
      {"\x7F"sv, U"\x7F"sv, true},
      {"\xC2\x80"sv, U"\x80"sv, true},
      {"\xDF\xBF"sv, U"\u07FF"sv, true},
      {"\xE0\xA0\x80"sv, U"\u0800"sv, true},
      {"\xEF\xBF\xBF"sv, U"\uFFFF"sv, true},
      {"\xF0\x90\x80\x80"sv, U"\U00010000"sv, true},
      {"\xF4\x8F\xBF\xBF"sv, U"\U0010FFFF"sv, true},
      // Lone continuation bytes and bytes that never start a sequence.
      {"\x80"sv, U"\uFFFD"sv, false},
      {"a\xBF"
       "b"sv,
       U"a\uFFFDb"sv, false},
      {"\xC3\xA9\x80"sv, U"\u00E9\uFFFD"sv, false},
      {"\xFE\xFF"sv, U"\uFFFD\uFFFD"sv, false},
      {"\xFF\xE9\x86\xAB"sv, U"\uFFFD\u91AB"sv, false},
      // Truncated sequences: each byte of the cut sequence is one U+FFFD, and what follows is
      // read as itself.
      {"\xC3"sv, U"\uFFFD"sv, false},
      {"\xC3x"sv, U"\uFFFDx"sv, false},
      {"\xE9\x86"sv, U"\uFFFD\uFFFD"sv, false},
      {"\xE9\x86\xE5\xAD\xB8"sv, U"\uFFFD\uFFFD\u5B78"sv, false},
      {"\xF0\x9F\x98x"sv, U"\uFFFD\uFFFD\uFFFDx"sv, false},
      // Overlong forms, including the two-byte NUL.
      {"\xC0\x80"sv, U"\uFFFD\uFFFD"sv, false},
      {"\xC1\xBF"sv, U"\uFFFD\uFFFD"sv, false},
      {"\xE0\x80\xAF"sv, U"\uFFFD\uFFFD\uFFFD"sv, false},
      {"\xE0\x9F\xBF"sv, U"\uFFFD\uFFFD\uFFFD"sv, false},
      {"\xF0\x80\x80\xAF"sv, U"\uFFFD\uFFFD\uFFFD\uFFFD"sv, false},
      {"\xF0\x8F\xBF\xBF"sv, U"\uFFFD\uFFFD\uFFFD\uFFFD"sv, false},
      // UTF-16 surrogates written as UTF-8, alone and as the pair of 😀 (CESU-8).
      {"\xED\xA0\x80"sv, U"\uFFFD\uFFFD\uFFFD"sv, false},
      {"\xED\xBF\xBF"sv, U"\uFFFD\uFFFD\uFFFD"sv, false},
      {"\xED\xA0\xBD\xED\xB8\x80"sv, U"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"sv, false},
      {"\xED\x9F\xBF"sv, U"\uD7FF"sv, true},  // the last code point before the surrogates
      // Past U+10FFFF, and the old five-byte form.
      {"\xF4\x90\x80\x80"sv, U"\uFFFD\uFFFD\uFFFD\uFFFD"sv, false},
      {"\xF5\x80\x80\x80"sv, U"\uFFFD\uFFFD\uFFFD\uFFFD"sv, false},
      {"\xF8\x88\x80\x80\x80"sv, U"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"sv, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(shown(c.bytes));
    EXPECT_EQ(text::to_u32(c.bytes), c.points);
    EXPECT_EQ(text::length(c.bytes), c.points.size());
    EXPECT_EQ(text::is_valid_utf8(c.bytes), c.valid);
    std::string sanitized = text::sanitize_utf8(c.bytes);
    EXPECT_TRUE(text::is_valid_utf8(sanitized));
    if (c.valid) {
      EXPECT_EQ(sanitized, c.bytes);
    }
    EXPECT_EQ(text::to_u32(sanitized), c.points);  // each U+FFFD stands where its bad byte stood
  }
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

TEST(Text, WritesCodePointStrings) {
  struct Case {
    std::u32string points;
    std::string_view utf8;
  };
  const Case cases[] = {
      {U"", ""sv},
      {std::u32string(U"a\0b"sv), "a\0b"sv},
      {U"é醫😀", "\xC3\xA9\xE9\x86\xAB\xF0\x9F\x98\x80"sv},
      // A UTF-16 surrogate pair handed over as two code points is not joined into 😀.
      {{U'a', char32_t{0xD83D}, char32_t{0xDE00}}, "a\xEF\xBF\xBD\xEF\xBF\xBD"sv},
      {{char32_t{0x10FFFF}, char32_t{0x110000}, U'z'}, "\xF4\x8F\xBF\xBF\xEF\xBF\xBDz"sv},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(shown(c.utf8));
    EXPECT_EQ(text::to_utf8(c.points), c.utf8);
  }
}

// slice(start, count) counts code points, never bytes: it cannot cut a multi-byte character, a
// combining mark is a unit of its own, and a start or count past the end stops at the end.
TEST(Text, SlicesByCodePoints) {
  constexpr std::size_t kAll = std::string::npos;
  struct Case {
    std::string_view input;
    std::size_t start, count;
    std::string_view expected;
  };
  const Case cases[] = {
      {"", 0, kAll, ""},
      {"", 3, 2, ""},
      {"abc", 0, 0, ""},
      {"abc", 0, kAll, "abc"},
      {"abc", 1, kAll, "bc"},
      {"abc", 3, kAll, ""},
      {"abc", 2, 100, "c"},
      {"abc", kAll, kAll, ""},
      {"醫學研究", 1, 2, "學研"},
      {"医学研究", 3, 1, "究"},
      {"😀😁😂", 1, 1, "😁"},
      {"😀😁😂", 0, 2, "😀😁"},
      {"e\u0301te\u0301", 0, 1, "e"},  // the mark after e is the second code point
      {"e\u0301te\u0301", 1, 3, "\u0301te"},
      {"\u00E9t\u00E9", 0, 1, "\u00E9"},
      {"ﬁn", 0, 1, "ﬁ"},  // a ligature is one code point
      {"ＡＢＣ", 1, 1, "Ｂ"},
      {"👨‍👩‍👧", 0, 2, "👨\u200D"},
      {"a\u3000b\u00A0c", 1, 3, "\u3000b\u00A0"},
      {"a\r\nb", 1, 2, "\r\n"},
      // Invalid bytes count one each and come out as U+FFFD.
      {"a\xE9\x86z", 1, 2, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"a\xE9\x86z", 3, 1, "z"},
      {"\xFFx", 0, 1, "\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << shown(c.input) << " from " << c.start << " count " << c.count);
    EXPECT_EQ(text::slice(c.input, c.start, c.count), c.expected);
  }
}

// Case mappings. lower and upper are the full, context-aware mappings of the root locale (no
// Turkish dotless i, a final capital sigma lowers to ς); lower_each maps each code point alone,
// so Σ is always σ. Lower-casing is not case folding: ß stays ß. Nothing is normalised on the way.
TEST(Text, MapsCase) {
  struct Case {
    std::string_view input, lower, lower_each, upper;
  };
  const Case cases[] = {
      {"", "", "", ""},
      {"Carrel 2024: RCT", "carrel 2024: rct", "carrel 2024: rct", "CARREL 2024: RCT"},
      {"a\0B"sv, "a\0b"sv, "a\0b"sv, "A\0B"sv},
      {"Ÿ Ç À é", "ÿ ç à é", "ÿ ç à é", "Ÿ Ç À É"},
      {"E\u0301cole", "e\u0301cole", "e\u0301cole", "E\u0301COLE"},
      {"醫學 医学", "醫學 医学", "醫學 医学", "醫學 医学"},
      {"İstanbul", "i\u0307stanbul", "i\u0307stanbul", "İSTANBUL"},
      {"\u0131i", "\u0131i", "\u0131i", "II"},
      {"ΟΔΟΣ", "οδος", "οδοσ", "ΟΔΟΣ"},
      {"Σ ΑΣ.", "σ ας.", "σ ασ.", "Σ ΑΣ."},
      {"ß", "ß", "ß", "SS"},
      {"\u1E9E", "ß", "ß", "\u1E9E"},
      {"ﬁ ﬃ", "ﬁ ﬃ", "ﬁ ﬃ", "FI FFI"},
      {"\u01C5", "\u01C6", "\u01C6", "\u01C4"},              // titlecase ǅ
      {"\u0149", "\u0149", "\u0149", "\u02BCN"},             // ŉ
      {"\u0390", "\u0390", "\u0390", "\u0399\u0308\u0301"},  // ΐ grows to three code points
      {"ＡＢＣ ｘｙｚ", "ａｂｃ ｘｙｚ", "ａｂｃ ｘｙｚ", "ＡＢＣ ＸＹＺ"},
      {"\u212A\u212B", "k\u00E5", "k\u00E5", "\u212A\u212B"},  // Kelvin and Ångström signs
      {"\U00010400\U00010428", "\U00010428\U00010428", "\U00010428\U00010428", "\U00010400\U00010400"},
      {"😀👍🏽", "😀👍🏽", "😀👍🏽", "😀👍🏽"},
      {"\u00A0\u3000\u200BA\t\r\n", "\u00A0\u3000\u200Ba\t\r\n", "\u00A0\u3000\u200Ba\t\r\n",
       "\u00A0\u3000\u200BA\t\r\n"},
      // Invalid bytes read as U+FFFD, one each.
      {"A\xFF"
       "B",
       "a\uFFFDb", "a\uFFFDb", "A\uFFFDB"},
      {"\xC0\xAF"
       "A",
       "\uFFFD\uFFFDa", "\uFFFD\uFFFDa", "\uFFFD\uFFFDA"},
      {"\xE9\x86"
       "z",
       "\uFFFD\uFFFDz", "\uFFFD\uFFFDz", "\uFFFD\uFFFDZ"},  // 醫 cut after two bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(shown(c.input));
    EXPECT_EQ(text::lower(c.input), c.lower);
    EXPECT_EQ(text::lower_each(c.input), c.lower_each);
    EXPECT_EQ(text::upper(c.input), c.upper);
  }
}

// NFD takes canonical decompositions only (and puts combining marks in canonical order); NFKD also
// takes the compatibility ones: ligatures, full- and half-width forms, super- and subscripts,
// odd spaces, squared and circled forms.
TEST(Text, Decomposes) {
  struct Case {
    std::string_view input, nfd, nfkd;
  };
  const Case cases[] = {
      {"", "", ""},
      {"Carrel 2024", "Carrel 2024", "Carrel 2024"},
      {"\u00E9", "e\u0301", "e\u0301"},
      {"e\u0301", "e\u0301", "e\u0301"},
      {"\u1EC7", "e\u0323\u0302", "e\u0323\u0302"},  // ệ: the dot below comes first
      {"a\u0301\u0323", "a\u0323\u0301", "a\u0323\u0301"},
      {"\u212B", "A\u030A", "A\u030A"},
      {"\uF900", "\u8C48", "\u8C48"},  // a CJK compatibility ideograph is a canonical singleton
      {"醫學医学", "醫學医学", "醫學医学"},
      {"\uD55C", "\u1112\u1161\u11AB", "\u1112\u1161\u11AB"},  // 한 into its jamo
      {"\U0001D15E", "\U0001D157\U0001D165", "\U0001D157\U0001D165"},
      {"ﬁ ﬃ", "ﬁ ﬃ", "fi ffi"},
      {"ＡＢ１２", "ＡＢ１２", "AB12"},
      {"\uFF76\uFF9E", "\uFF76\uFF9E", "\u30AB\u3099"},  // half-width ｶﾞ
      {"x²₃", "x²₃", "x23"},
      {"½", "½", "1\u20442"},
      {"①㎏™", "①㎏™", "1kgTM"},
      {"\u337B", "\u337B", "平成"},
      {"\u01C4", "\u01C4", "DZ\u030C"},
      {"\U0001D400", "\U0001D400", "A"},
      {"\u00A0\u3000\u2003", "\u00A0\u3000\u2003", "   "},
      {"\u200B\uFEFF\t\r\n", "\u200B\uFEFF\t\r\n", "\u200B\uFEFF\t\r\n"},
      {"😀👍🏽", "😀👍🏽", "😀👍🏽"},
      {"\xFF"
       "e",
       "\uFFFDe", "\uFFFDe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(shown(c.input));
    EXPECT_EQ(text::nfd(c.input), c.nfd);
    EXPECT_EQ(text::nfkd(c.input), c.nfkd);
  }
}

// The character classes of single code points. White_Space is the Unicode property; is_space is
// Python's str.isspace (category Zs or bidi class WS, B or S), which adds U+001C..U+001F. The
// zero-width characters and the BOM are format characters, not white space.
TEST(Text, ClassifiesCodePoints) {
  struct Case {
    char32_t c;
    bool white_space, space, other, punctuation, nonspacing_mark;
    int digit;
  };
  const Case cases[] = {
      // c        White  space  other  punct  Mn     digit
      {U'a', false, false, false, false, false, -1},
      {U'0', false, false, false, false, false, 0},
      {U'9', false, false, false, false, false, 9},
      {U' ', true, true, false, false, false, -1},
      {U'\t', true, true, true, false, false, -1},
      {U'\n', true, true, true, false, false, -1},
      {U'\r', true, true, true, false, false, -1},
      {U'\v', true, true, true, false, false, -1},
      {U'\f', true, true, true, false, false, -1},
      {0x1C, false, true, true, false, false, -1},
      {0x1F, false, true, true, false, false, -1},
      {0x00, false, false, true, false, false, -1},
      {0x7F, false, false, true, false, false, -1},
      {0x85, true, true, true, false, false, -1},   // NEL
      {0xA0, true, true, false, false, false, -1},  // NBSP
      {0x1680, true, true, false, false, false, -1},
      {0x180E, false, false, true, false, false, -1},  // Mongolian vowel separator, Cf
      {0x2003, true, true, false, false, false, -1},
      {0x200B, false, false, true, false, false, -1},  // zero-width space
      {0x200C, false, false, true, false, false, -1},
      {0x200D, false, false, true, false, false, -1},
      {0x2028, true, true, false, false, false, -1},
      {0x2029, true, true, false, false, false, -1},
      {0x202F, true, true, false, false, false, -1},
      {0x3000, true, true, false, false, false, -1},  // ideographic space
      {0xFEFF, false, false, true, false, false, -1},
      {0x00AD, false, false, true, false, false, -1},  // soft hyphen
      {U'.', false, false, false, true, false, -1},
      {U'-', false, false, false, true, false, -1},
      {U'_', false, false, false, true, false, -1},
      {U'(', false, false, false, true, false, -1},
      {U'$', false, false, false, false, false, -1},   // Sc
      {U'+', false, false, false, false, false, -1},   // Sm
      {0x3002, false, false, false, true, false, -1},  // 。
      {0x300C, false, false, false, true, false, -1},  // 「
      {0xFF0C, false, false, false, true, false, -1},  // ，
      {0x2014, false, false, false, true, false, -1},  // —
      {0x0301, false, false, false, false, true, -1},
      {0x3099, false, false, false, false, true, -1},
      {0xFE0F, false, false, false, false, true, -1},    // variation selector 16
      {0xE0100, false, false, false, false, true, -1},   // variation selector 17
      {0x0903, false, false, false, false, false, -1},   // Mc
      {0x20DD, false, false, false, false, false, -1},   // Me
      {0xFF10, false, false, false, false, false, 0},    // ０
      {0xFF19, false, false, false, false, false, 9},    // ９
      {0x0663, false, false, false, false, false, 3},    // Arabic-Indic ٣
      {0x0967, false, false, false, false, false, 1},    // Devanagari १
      {0x1D7D7, false, false, false, false, false, 9},   // mathematical bold 9
      {0x00B2, false, false, false, false, false, -1},   // ², No
      {0x2460, false, false, false, false, false, -1},   // ①, No
      {0x2167, false, false, false, false, false, -1},   // Ⅷ, Nl
      {0x4E09, false, false, false, false, false, -1},   // 三, a letter
      {0x91AB, false, false, false, false, false, -1},   // 醫
      {0x1F600, false, false, false, false, false, -1},  // 😀
      {0xFFFD, false, false, false, false, false, -1},
      {0xD800, false, false, true, false, false, -1},    // surrogate
      {0xE000, false, false, true, false, false, -1},    // private use
      {0x0378, false, false, true, false, false, -1},    // unassigned
      {0x10FFFF, false, false, true, false, false, -1},  // noncharacter, unassigned
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "U+" << std::hex << static_cast<unsigned>(c.c));
    EXPECT_EQ(text::is_white_space(c.c), c.white_space);
    EXPECT_EQ(text::is_space(c.c), c.space);
    EXPECT_EQ(text::is_other(c.c), c.other);
    EXPECT_EQ(text::is_punctuation(c.c), c.punctuation);
    EXPECT_EQ(text::is_nonspacing_mark(c.c), c.nonspacing_mark);
    EXPECT_EQ(text::decimal_digit_value(c.c), c.digit);
  }
}

// trim, is_blank and squash_whitespace take white space as is_space does; trim_ascii cuts only the
// six ASCII white-space bytes and leaves every other byte as it is. Nothing else is changed:
// zero-width characters and the BOM are text.
TEST(Text, TrimsAndSquashesWhiteSpace) {
  struct Case {
    std::string_view input, trim;
    std::optional<std::string_view> trim_ascii;
    std::string_view squash;
    bool blank;
  };
  const Case cases[] = {
      {"", "", "", "", true},
      {" \t\r\n\f\v", "", "", "", true},
      {"x", "x", "x", "x", false},
      {"\r\n醫學\t \t研究\r\n", "醫學\t \t研究", "醫學\t \t研究", "醫學 研究", false},
      {"\u00A0x\u00A0", "x", "\u00A0x\u00A0", "x", false},
      {"\u3000醫\u3000\u3000學\u3000", "醫\u3000\u3000學", "\u3000醫\u3000\u3000學\u3000", "醫 學", false},
      {"\u2028a\u2029b\u0085", "a\u2029b", "\u2028a\u2029b\u0085", "a b", false},
      {"\x1C"
       "a\x1F",
       "a",
       "\x1C"
       "a\x1F",
       "a", false},
      {"\u1680\u2000\u2003\u200A\u202F\u205F", "", "\u1680\u2000\u2003\u200A\u202F\u205F", "", true},
      {"\u3000 \u00A0\t", "", "\u3000 \u00A0", "", true},
      {"\u200Ba \u200B", "\u200Ba \u200B", "\u200Ba \u200B", "\u200Ba \u200B", false},
      {"\u200B", "\u200B", "\u200B", "\u200B", false},
      {"\uFEFF x", "\uFEFF x", "\uFEFF x", "\uFEFF x", false},
      {"\u180E", "\u180E", "\u180E", "\u180E", false},
      {"  😀  \t 👍🏽  ", "😀  \t 👍🏽", "😀  \t 👍🏽", "😀 👍🏽", false},
      {" e\u0301 \u0301 ", "e\u0301 \u0301", "e\u0301 \u0301", "e\u0301 \u0301", false},
      {"a\r\n\r\nb", "a\r\n\r\nb", "a\r\n\r\nb", "a b", false},
      // Invalid bytes read as U+FFFD, which is not white space; a cut NBSP is not one either.
      {" \xFF ", "\uFFFD", std::nullopt, "\uFFFD", false},
      {"\t\xC2", "\uFFFD", std::nullopt, "\uFFFD", false},
      {"a \xE9\x86  b", "a \uFFFD\uFFFD  b", std::nullopt, "a \uFFFD\uFFFD b", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(shown(c.input));
    EXPECT_EQ(text::trim(c.input), c.trim);
    if (c.trim_ascii) {
      EXPECT_EQ(text::trim_ascii(c.input), *c.trim_ascii);
    }
    EXPECT_EQ(text::squash_whitespace(c.input), c.squash);
    EXPECT_EQ(text::is_blank(c.input), c.blank);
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

namespace {

struct Span {
  std::size_t start, end;
  std::string_view text;
};

}  // namespace

// Regular expressions match code points with Unicode classes: an astral character is one offset,
// not the two of its UTF-16 surrogate pair; \w, \d and \s take every script; case-insensitive
// matching folds case in every script.
TEST(Text, RegexFindsAllWithCodePointOffsets) {
  using R = text::Regex;
  struct Case {
    std::string_view pattern;
    int flags;
    std::string_view input;
    std::vector<Span> matches;
  };
  const Case cases[] = {
      {R"(\w+)",
       R::kNone,
       "醫學 résumé re\u0301sume\u0301",
       {{0, 2, "醫學"}, {3, 9, "résumé"}, {10, 18, "re\u0301sume\u0301"}}},
      {".", R::kNone, "😀a\U00010400", {{0, 1, "😀"}, {1, 2, "a"}, {2, 3, "\U00010400"}}},
      {"x", R::kNone, "😀😀x👍🏽x", {{2, 3, "x"}, {5, 6, "x"}}},
      {R"(\d+)", R::kNone, "n=１２, ٣4", {{2, 4, "１２"}, {6, 8, "٣4"}}},
      {R"(\s+)", R::kNone, "a\u00A0b\u3000\tc\r\nd", {{1, 2, "\u00A0"}, {3, 5, "\u3000\t"}, {6, 8, "\r\n"}}},
      {"résumé", R::kCaseInsensitive, "RÉSUMÉ Résumé", {{0, 6, "RÉSUMÉ"}, {7, 13, "Résumé"}}},
      {"σ", R::kCaseInsensitive, "ΟΔΟΣ οδος", {{3, 4, "Σ"}, {8, 9, "ς"}}},
      {"\U00010428", R::kCaseInsensitive, "\U00010400x\U00010428", {{0, 1, "\U00010400"}, {2, 3, "\U00010428"}}},
      {"ｘ", R::kCaseInsensitive, "ＸxX", {{0, 1, "Ｘ"}}},  // full-width forms are not folded to ASCII
      {"醫", R::kNone, "医醫", {{1, 2, "醫"}}},             // nor Simplified to Traditional
      {"^b", R::kNone, "a\nb", {}},
      {"^b", R::kMultiline, "a\nb", {{2, 3, "b"}}},
      {"^b", R::kMultiline, "a\r\nb", {{3, 4, "b"}}},
      {"a.b", R::kNone, "a\nb", {}},
      {"a.b", R::kDotAll, "a\nb", {{0, 3, "a\nb"}}},
      {"a.b", R::kNone, "a\u3000b", {{0, 3, "a\u3000b"}}},
      {"x", R::kNone, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.pattern << " in " << shown(c.input));
    std::vector<text::Regex::Match> found = R(c.pattern, c.flags).find_all(c.input);
    ASSERT_EQ(found.size(), c.matches.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i].start, c.matches[i].start);
      EXPECT_EQ(found[i].end, c.matches[i].end);
      EXPECT_EQ(found[i].groups.at(0), c.matches[i].text);
      // The offsets cut the same text out of the input as slice does.
      EXPECT_EQ(text::slice(c.input, found[i].start, found[i].end - found[i].start), c.matches[i].text);
    }
    EXPECT_EQ(R(c.pattern, c.flags).search(c.input), !c.matches.empty());
  }
}

// find(from) starts at a code point offset; an offset at or past the end finds nothing.
TEST(Text, RegexFindsFromACodePointOffset) {
  struct Case {
    std::string_view pattern, input;
    std::size_t from;
    std::optional<Span> match;
  };
  const Case cases[] = {
      {R"(\d)", "😀😀1 2", 0, Span{2, 3, "1"}},
      {R"(\d)", "😀😀1 2", 2, Span{2, 3, "1"}},
      {R"(\d)", "😀😀1 2", 3, Span{4, 5, "2"}},
      {R"(\d+)", "12 醫 34", 1, Span{1, 2, "2"}},
      {R"(\d+)", "12 醫 34", 3, Span{5, 7, "34"}},
      {"a", "abc", 3, std::nullopt},
      {"a", "abc", 100, std::nullopt},
      {"a", "abc", std::size_t{1} << 31, std::nullopt},
      {"a", "abc", std::string::npos, std::nullopt},
      {"z",
       "\xE9\x86"
       "z",
       0, Span{2, 3, "z"}},  // a cut-off sequence is two code points, as length() says
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.pattern << " in " << shown(c.input) << " from " << c.from);
    std::optional<text::Regex::Match> m = text::Regex(c.pattern).find(c.input, c.from);
    ASSERT_EQ(m.has_value(), c.match.has_value());
    if (!m) continue;
    EXPECT_EQ(m->start, c.match->start);
    EXPECT_EQ(m->end, c.match->end);
    EXPECT_EQ(m->groups.at(0), c.match->text);
  }
}

TEST(Text, RegexReplacesAll) {
  struct Case {
    std::string_view pattern, input, replacement, expected;
  };
  const Case cases[] = {
      {R"(\s+)", "a \u3000 b\u00A0\u00A0c\r\nd", " ", "a b c d"},
      {R"((\d+)-(\d+))", "頁 12-34", "$2–$1", "頁 34–12"},
      {".", "😀醫", "?", "??"},  // one replacement per code point, not per UTF-16 unit
      {"\u200B", "a\u200Bb\u200B", "", "ab"},
      {"a", "cat", R"(\$)", "c$t"},
      {"z", "醫學", "y", "醫學"},
      {"x", "", "y", ""},
      {"A", "A\xFF", "B", "B\uFFFD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.pattern << " in " << shown(c.input));
    EXPECT_EQ(text::Regex(c.pattern).replace_all(c.input, c.replacement), c.expected);
  }
}

TEST(Text, RegexRejectsBadPatterns) {
  for (std::string_view pattern : {"(unclosed", "[a-", "*a", "a{2,1}", R"(\p{NoSuchProperty})", "(?<name", "a\\"}) {
    SCOPED_TRACE(pattern);
    EXPECT_THROW(text::Regex{pattern}, std::invalid_argument);
  }
}
