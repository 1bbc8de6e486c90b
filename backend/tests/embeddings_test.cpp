// Chunking, the blob form of vectors, cosine scoring and the model's support check.
#include "embeddings.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "test_support.hpp"
#include "text.hpp"

namespace carrel {
namespace {

// Concatenates `piece` `times` times; zero times gives an empty string.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Start offsets (in code points) of each chunk inside `text`, found by searching forward.
std::vector<std::pair<std::size_t, std::size_t>> spans(const std::string& text,
                                                       const std::vector<std::string>& chunks) {
  // Both sides go through UTF-32, so the offsets count code points, as the expected spans do, and
  // not UTF-8 bytes.
  std::u32string whole = text::to_u32(text);
  std::vector<std::pair<std::size_t, std::size_t>> out;
  std::size_t from = 0;
  for (const auto& c : chunks) {
    std::u32string piece = text::to_u32(c);
    std::size_t at = whole.find(piece, from);
    out.push_back({at, at + piece.size()});
    // Chunks overlap, so the next one may start before this one ends; resuming one past this start
    // still finds such a start without matching this same place again. A chunk that is not found
    // leaves `at` as npos, and that pair then matches no expected span.
    from = at + 1;
  }
  return out;
}

// The cases imply the default sizes: chunks of 3,200 code points, each next start 400 before the
// previous end, so 10,000 letters give starts 0, 2800, 5600 and 8400, the last ending at the
// text's end. A period at 1,999 cuts the first chunk at 2,000, keeping the period and dropping the
// space, and the next starts at 1,600. A period at 1,700 is not used.
TEST(ChunkText, SplitsAtTheDocumentedOffsets) {
  using Spans = std::vector<std::pair<std::size_t, std::size_t>>;
  // Every character distinct (CJK ideographs), so that each chunk is found at one place only.
  auto letters = [](std::size_t n, std::size_t period_at = 0) {
    std::u32string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char32_t>(0x4E00 + i);
    // Zero means no period. The period and the space overwrite two letters, so the length stays n.
    if (period_at) {
      s[period_at] = U'.';
      s[period_at + 1] = U' ';
    }
    return text::to_utf8(s);
  };
  struct Case {
    std::string name;
    std::string text;
    Spans expected;
  };
  std::string period = letters(5000, 1999);
  std::string early_period = letters(5000, 1700);
  std::vector<Case> cases = {
      {"exactly max_chars", letters(3200), {{0, 3200}}},
      {"one over, no spaces", letters(3201), {{0, 3200}, {2800, 3201}}},
      {"10,000 without spaces", letters(10000), {{0, 3200}, {2800, 6000}, {5600, 8800}, {8400, 10000}}},
      {"sentence cut", period, {{0, 2000}, {1600, 4800}, {4400, 5000}}},
      {"period before the window is no cut", early_period, {{0, 3200}, {2800, 5000}}},
  };
  for (const auto& c : cases) {
    auto chunks = chunk_text(c.text);
    EXPECT_EQ(spans(c.text, chunks), c.expected) << c.name;
  }
}

TEST(ChunkText, WordCutCollapsesWhitespaceAndCountsCodePoints) {
  // Words of 9 CJK characters (3 bytes each) and a line break: cuts fall on spaces, counted in code points.
  std::string text = repeat("研究研究研究研究研\n", 1000);
  // With chunk size 100, ten words take 90 letters plus 9 spaces, 99 code points, and an eleventh
  // would reach 109, so the cut falls before it. Counting bytes instead would fit about a third as
  // many letters.
  auto chunks = chunk_text(text, 100, 20);
  ASSERT_FALSE(chunks.empty());
  for (const auto& c : chunks) {
    EXPECT_LE(text::length(c), 100u);
    EXPECT_EQ(c.find('\n'), std::string::npos);
    EXPECT_EQ(c.front() != ' ' && c.back() != ' ', true);
  }
  EXPECT_EQ(text::length(chunks[0]), 99u);  // ten words and nine spaces, cut at the tenth space
}

TEST(ChunkText, EdgeArguments) {
  EXPECT_TRUE(chunk_text("").empty());
  // Whitespace-only input, including the ideographic space U+3000, gives no chunks. In the next
  // case, runs of whitespace collapse to one space and the ends are trimmed.
  EXPECT_TRUE(chunk_text(" \n\t\u3000 ").empty());
  EXPECT_EQ(chunk_text("  a \n\n b  "), std::vector<std::string>{"a b"});
  EXPECT_THROW(
      {
        try {
          chunk_text("abc", 0);
        } catch (const EmbeddingError& e) {
          EXPECT_STREQ(e.what(), "max_chars must be positive");
          throw;
        }
      },
      EmbeddingError);
  std::string ten(10, 'x');
  // Overlap clamped to max_chars - 1 (every step advances by one) and to 0.
  EXPECT_EQ(chunk_text(ten, 4, 5000).size(), 7u);
  // With overlap 0 the step is the full 4: 0–4, 4–8, 8–10.
  EXPECT_EQ(chunk_text(ten, 4, -3), (std::vector<std::string>{"xxxx", "xxxx", "xx"}));
}

TEST(Blob, RoundTripsExactlyInLittleEndian) {
  // The subnormal checks that even the smallest magnitudes survive the byte form unchanged.
  Vector v = {1.0f, -2.5f, 0.0f, std::numeric_limits<float>::denorm_min(), 3.14159f};
  for (int i = 0; i < 379; ++i) v.push_back(static_cast<float>(std::sin(i)));  // 384 like the default model
  std::string blob = embedding_to_blob(v);
  ASSERT_EQ(blob.size(), 384u * 4);
  EXPECT_EQ(blob.substr(0, 4), std::string("\x00\x00\x80\x3f", 4));  // 1.0f
  Vector back = embedding_from_blob(blob);
  ASSERT_EQ(back.size(), v.size());
  // memcmp compares bit patterns, which is stricter than float equality.
  EXPECT_EQ(std::memcmp(back.data(), v.data(), v.size() * 4), 0);
  // An empty blob decodes to an empty vector rather than failing.
  EXPECT_TRUE(embedding_from_blob("").empty());
}

TEST(Blob, LengthNotAMultipleOfFourFails) {
  try {
    embedding_from_blob(std::string(7, '\0'));
    FAIL() << "no error";
  } catch (const EmbeddingError& e) {
    EXPECT_NE(std::string(e.what()).find("7 bytes"), std::string::npos) << e.what();
  }
}

TEST(Cosine, ScoresInOrderAndZeroVectorScoresZero) {
  Vector q = {1, 0, 0};
  // Each score belongs to the candidate at the same index. Magnitude is ignored, so {2,0,0} scores
  // 1 and {1,1,0} scores 1/√2, about 0.7071.
  auto scores = cosine_scores(q, {{2, 0, 0}, {0, 3, 0}, {-1, 0, 0}, {0, 0, 0}, {1, 1, 0}});
  ASSERT_EQ(scores.size(), 5u);
  EXPECT_FLOAT_EQ(scores[0], 1);
  EXPECT_FLOAT_EQ(scores[1], 0);
  EXPECT_FLOAT_EQ(scores[2], -1);
  // EXPECT_EQ with no tolerance: a zero vector must score exactly 0, which also rules out a NaN
  // from dividing by a zero norm.
  EXPECT_EQ(scores[3], 0);
  EXPECT_NEAR(scores[4], std::sqrt(0.5f), 1e-6);
  EXPECT_TRUE(cosine_scores(q, {}).empty());
  // A zero query scores 0 against any candidate as well.
  EXPECT_EQ(cosine_scores({0, 0, 0}, {{1, 2, 3}})[0], 0);
}

TEST(Cosine, DifferentLengthsFailWithBothSizes) {
  try {
    // The query and the first candidate have 384 entries and the second has 768. The message must
    // name both sizes.
    cosine_scores(Vector(384, 1), {Vector(384, 1), Vector(768, 1)});
    FAIL() << "no error";
  } catch (const EmbeddingError& e) {
    std::string m = e.what();
    EXPECT_NE(m.find("768"), std::string::npos) << m;
    EXPECT_NE(m.find("384"), std::string::npos) << m;
  }
}

TEST(ModelSupport, CatalogueAndMessage) {
  auto names = supported_model_names();
  EXPECT_GE(names.size(), 5u);
  EXPECT_NE(std::find(names.begin(), names.end(), kDefaultModel), names.end());
  EXPECT_EQ(assert_model_supported(std::string("intfloat/multilingual-e5-large")), "intfloat/multilingual-e5-large");
  try {
    assert_model_supported(std::string("someone/unknown-model"));
    FAIL() << "no error";
  } catch (const EmbeddingError& e) {
    EXPECT_STREQ(e.what(), "carrel-embed model is not supported: someone/unknown-model");
  }
  {
    // A whitespace-only value counts as no configured model, so the default name is returned.
    testing::ScopedEnv model("CARREL_EMBEDDING_MODEL", "  ");
    EXPECT_EQ(assert_model_supported(), kDefaultModel);
  }
  {
    // An unsupported configured model fails every embedding call, even one with nothing to embed.
    testing::ScopedEnv model("CARREL_EMBEDDING_MODEL", " nobody/nothing ");
    EXPECT_THROW(embed_passages({}), EmbeddingError);
    // The status reports the configured name with its padding trimmed.
    EXPECT_EQ(embedding_runtime_status().model, "nobody/nothing");
  }
}

TEST(ModelSupport, EmptyPassageListLoadsNothing) {
  testing::ScopedEnv model("CARREL_EMBEDDING_MODEL", std::nullopt);
  // With no model configured, an empty list returns empty without loading any model, so the status
  // stays "not_loaded".
  EXPECT_TRUE(embed_passages({}).empty());
  EXPECT_EQ(embedding_runtime_status().status, "not_loaded");
}

}  // namespace
}  // namespace carrel
