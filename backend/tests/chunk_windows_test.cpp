// Windows of a chunk: token limits, overlap, short and Chinese texts, exact spans; the compact
// window vectors; and windows under the real tokenizer of the model fixture.
#include "chunk_windows.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "model_fixture.hpp"
#include "test_support.hpp"
#include "text.hpp"

namespace carrel {
namespace {

// A stand-in model: two special tokens, one token per word, one per Chinese character.
std::size_t count_words(std::string_view s) {
  std::size_t tokens = 2;
  bool in_word = false;
  for (char32_t c : text::to_u32(s)) {
    if (c >= 0x4E00 && c <= 0x9FFF) {
      ++tokens;
      in_word = false;
    } else if (c == U' ') {
      in_word = false;
    } else if (!in_word) {
      ++tokens;
      in_word = true;
    }
  }
  return tokens;
}

std::string words(int from, int to, const char* end = "") {
  std::string s;
  for (int i = from; i < to; ++i) s += (s.empty() ? "" : " ") + ("w" + std::to_string(i));
  return s + end;
}

// Every window fits, the windows cover the text in order, each overlaps or follows its
// predecessor, and their texts are exact slices.
void expect_sound(const std::string& text, const std::vector<TextWindow>& windows, const TokenCounter& count,
                  std::size_t limit) {
  ASSERT_FALSE(windows.empty());
  const auto n = static_cast<long long>(text::length(text));
  EXPECT_EQ(windows.front().start, 0);
  EXPECT_EQ(windows.back().end, n);
  for (std::size_t i = 0; i < windows.size(); ++i) {
    const std::string slice = text::slice(text, windows[i].start, windows[i].end - windows[i].start);
    EXPECT_LE(count(slice), limit) << "window " << i;
    EXPECT_EQ(slice, text::trim(slice)) << "window " << i;
    if (i > 0) {
      EXPECT_GT(windows[i].start, windows[i - 1].start);
      EXPECT_LE(windows[i].start, windows[i - 1].end + 1);  // no word is skipped
    }
  }
}

TEST(SplitWindows, LimitsOverlapAndShortTexts) {
  // 300 words, no sentence ends: windows of at most 50 tokens, each going back 6 words.
  const std::string text = words(0, 300);
  auto windows = split_windows(text, count_words, 50);
  expect_sound(text, windows, count_words, 50);
  ASSERT_GE(windows.size(), 7u);
  EXPECT_EQ(count_words(text::slice(text, windows[0].start, windows[0].end - windows[0].start)), 50u);
  EXPECT_EQ(text::slice(text, windows[1].start, 3), "w42");  // 48 words, then back 6

  // Shorter than one window, and text without words: one window over all of it.
  EXPECT_EQ(split_windows("a few words", count_words, 50).size(), 1u);
  EXPECT_EQ(split_windows("a few words", count_words, 50)[0].end, 11);
  EXPECT_EQ(split_windows("", count_words, 50).size(), 1u);

  // A word longer than a window is cut into pieces rather than lost.
  const std::string run(200, 'x');
  auto counter = [](std::string_view s) { return 2 + (text::length(s) + 3) / 4; };
  expect_sound(run, split_windows(run, counter, 12), counter, 12);
}

TEST(SplitWindows, NextWindowStartsAtTheCutSentence) {
  // Sentences of 10 words: the window of 45 tokens ends inside the fifth sentence, and the next
  // begins where that sentence began.
  std::string text;
  for (int s = 0; s < 10; ++s) text += (text.empty() ? "" : " ") + words(s * 10, s * 10 + 10, ".");
  auto windows = split_windows(text, count_words, 45);
  expect_sound(text, windows, count_words, 45);
  EXPECT_EQ(text::slice(text, windows[1].start, 4), "w40 ");
}

TEST(SplitWindows, ChineseTextBreaksBetweenCharacters) {
  std::u32string chinese;
  for (int i = 0; i < 200; ++i) chinese += static_cast<char32_t>(0x4E00 + i);
  const std::string text = text::to_utf8(chinese);
  auto windows = split_windows(text, count_words, 40);
  expect_sound(text, windows, count_words, 40);
  EXPECT_EQ(windows[0].end, 38);
  EXPECT_EQ(windows[1].start, 38 - 5);
}

TEST(WindowVectors, CompactFormKeepsTheDirection) {
  const Vector v = {0.5f, -1.25f, 3.0f, 0.0f, 2.2f, -0.01f};
  const std::string blob = window_blob(v);
  ASSERT_EQ(blob.size(), 4 + v.size());
  const WindowCode code = window_code(std::string_view(blob));
  const float plain = std::inner_product(v.begin(), v.end(), v.begin(), 0.0f);
  const float cosine = code_dot(v.data(), code.codes.data(), v.size()) * code.inverse_norm / std::sqrt(plain);
  EXPECT_NEAR(cosine, 1.0f, 1e-4);
  EXPECT_EQ(code.codes[2], 127);

  const WindowCode zero = window_code(Vector(4, 0.0f));
  EXPECT_EQ(zero.inverse_norm, 0.0f);
  EXPECT_THROW(window_code(std::string_view("abc")), EmbeddingError);

  // The dot product over more than one block of lanes, against a plain loop.
  Vector q(37);
  std::vector<int8_t> c(37);
  float expected = 0;
  for (std::size_t i = 0; i < q.size(); ++i) {
    q[i] = 0.1f * static_cast<float>(i) - 1.5f;
    c[i] = static_cast<int8_t>(static_cast<int>(i * 7 % 255) - 127);
    expected += q[i] * static_cast<float>(c[i]);
  }
  EXPECT_NEAR(code_dot(q.data(), c.data(), q.size()), expected, 1e-3);
}

TEST(WindowVectors, RealTokenizerWindowsFitAndAreEmbedded) {
  testing::TempDir dir;
  testing::ScopedEnv log("CARREL_SIDECAR_LOG", (dir.path() / "sidecar.log").string());
  testing::ScopedEnv cache("CARREL_MODEL_CACHE_DIR", (dir.path() / "models").string());
  testing::ScopedEnv model("CARREL_EMBEDDING_MODEL", std::nullopt);
  testing::ScopedEnv offline("HF_HUB_OFFLINE", "1");
  testing::prepare_model_fixture_cache(dir.path() / "models");

  std::string chunk;
  while (text::length(chunk) < 3200)
    chunk += "Randomised patients received metformin 500 mg twice daily. 研究結果顯示血糖下降。 ";
  chunk = text::trim(text::slice(chunk, 0, 3200));
  const PassageTokens tokens = passage_tokens();
  EXPECT_EQ(tokens.limit, 128u);
  auto windows = split_windows(chunk, tokens.count, tokens.limit);
  expect_sound(chunk, windows, tokens.count, tokens.limit);
  EXPECT_GT(windows.size(), 3u);

  auto embedded = embed_chunk_windows({chunk, "short"});
  ASSERT_EQ(embedded.size(), 2u);
  EXPECT_EQ(embedded[0].windows.size(), windows.size());
  EXPECT_EQ(embedded[0].vectors.size(), windows.size());
  EXPECT_EQ(embedded[1].windows.size(), 1u);
  // Each window's vector is that window's text embedded alone.
  const std::string second = text::slice(chunk, windows[1].start, windows[1].end - windows[1].start);
  EXPECT_EQ(embedded[0].vectors[1], embed_passages({second}).at(0));
  EXPECT_TRUE(embed_chunk_windows({}).empty());
}

}  // namespace
}  // namespace carrel
