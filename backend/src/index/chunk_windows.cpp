// Window split by words and token counts, batched window embedding, and the one-byte-per-dimension
// form of window vectors with its dot product.
#include "chunk_windows.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "text.hpp"

namespace carrel {
namespace {

// Pieces of a word without spaces (long identifiers, text cut without spaces) are at most this
// long, so that one piece never fills a window.
constexpr long long kMaxUnitCodePoints = 16;

// Chinese, Japanese and Korean script, and their punctuation: every character may begin a window.
bool is_cjk(char32_t c) {
  return (c >= 0x3000 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF) ||
         (c >= 0x20000 && c <= 0x2FA1F);
}

bool ends_sentence(char32_t c) { return c == U'.' || c == U'!' || c == U'?' || c == U'。' || c == U'！' || c == U'？'; }

struct Unit {
  long long start, end;  // code points
};

// Words (split further where they are Chinese or too long), in order.
std::vector<Unit> units_of(const std::u32string& text) {
  std::vector<Unit> units;
  const auto n = static_cast<long long>(text.size());
  long long i = 0;
  while (i < n) {
    if (text::is_space(text[i])) {
      ++i;
      continue;
    }
    long long end = i + 1;
    if (!is_cjk(text[i])) {
      while (end < n && end - i < kMaxUnitCodePoints && !text::is_space(text[end]) && !is_cjk(text[end])) ++end;
    }
    units.push_back({i, end});
    i = end;
  }
  return units;
}

}  // namespace

std::vector<TextWindow> split_windows(std::string_view utf8, const TokenCounter& count, std::size_t max_tokens) {
  const std::u32string text = text::to_u32(utf8);
  // Byte offset of every code point, so that slices are cut from the input as it is.
  std::vector<std::size_t> byte_at(text.size() + 1, utf8.size());
  for (std::size_t i = 0, b = 0; i < text.size(); ++i) {
    byte_at[i] = b;
    b += text::to_utf8(text[i]).size();
  }
  auto slice = [&](long long start, long long end) {
    return utf8.substr(byte_at[start], byte_at[end] - byte_at[start]);
  };

  const std::vector<Unit> units = units_of(text);
  if (units.empty()) return {{0, static_cast<long long>(text.size())}};
  if (count(utf8) <= max_tokens) return {{units.front().start, units.back().end}};

  // Each unit's tokens counted alone; their sum is close to the count of their run.
  const std::size_t frame = count("");
  std::vector<std::size_t> cost(units.size());
  for (std::size_t u = 0; u < units.size(); ++u) {
    const std::size_t alone = count(slice(units[u].start, units[u].end));
    cost[u] = alone > frame ? alone - frame : 1;
  }
  const std::size_t overlap = max_tokens / 8, sentence_reach = max_tokens / 4;

  std::vector<TextWindow> windows;
  std::size_t first = 0;
  while (true) {
    std::size_t last = first, tokens = frame;  // units [first, last)
    while (last < units.size() && tokens + cost[last] <= max_tokens) tokens += cost[last++];
    last = std::max(last, first + 1);
    // The sum can fall short of the true count; shrink until the run really fits.
    while (last > first + 1 && count(slice(units[first].start, units[last - 1].end)) > max_tokens) --last;
    windows.push_back({units[first].start, units[last - 1].end});
    if (last == units.size()) break;

    // The next window begins where the cut sentence began when that lies within reach; else it
    // goes back over `overlap` tokens. A window that ends a sentence needs no overlap.
    std::size_t next = last;
    if (!ends_sentence(text[units[last - 1].end - 1])) {
      std::size_t carried = 0, sentence = 0;
      while (next > first + 1 && carried + cost[next - 1] <= sentence_reach) {
        carried += cost[--next];
        if (ends_sentence(text[units[next - 1].end - 1])) {
          sentence = next;
          break;
        }
      }
      next = last;
      if (sentence != 0) {
        next = sentence;
      } else {
        carried = 0;
        while (next > first + 1 && carried + cost[next - 1] <= overlap) carried += cost[--next];
      }
    }
    first = next;
  }
  return windows;
}

std::vector<ChunkWindows> embed_chunk_windows(const std::vector<std::string>& chunks) {
  std::vector<ChunkWindows> out(chunks.size());
  if (chunks.empty()) return out;
  const PassageTokens tokens = passage_tokens();
  std::vector<std::string> texts;
  for (std::size_t c = 0; c < chunks.size(); ++c) {
    out[c].windows = split_windows(chunks[c], tokens.count, tokens.limit);
    for (const TextWindow& w : out[c].windows) texts.push_back(text::slice(chunks[c], w.start, w.end - w.start));
  }
  std::vector<Vector> vectors = embed_passages(texts);
  if (vectors.size() != texts.size()) throw EmbeddingError("the model answered a wrong number of window vectors");
  std::size_t next = 0;
  for (ChunkWindows& chunk : out) {
    for (std::size_t w = 0; w < chunk.windows.size(); ++w) chunk.vectors.push_back(std::move(vectors[next++]));
  }
  return out;
}

// ---- Stored form ---------------------------------------------------------------------------------

std::string window_blob(const Vector& vector) {
  float largest = 0;
  for (float x : vector) largest = std::max(largest, std::fabs(x));
  const float scale = largest / 127.0f;
  std::string blob(4 + vector.size(), '\0');
  const auto bits = std::bit_cast<std::uint32_t>(scale);
  for (std::size_t b = 0; b < 4; ++b) blob[b] = static_cast<char>((bits >> (8 * b)) & 0xFF);
  for (std::size_t i = 0; i < vector.size(); ++i) {
    const float q = scale > 0 ? std::round(vector[i] / scale) : 0.0f;
    blob[4 + i] = static_cast<char>(static_cast<int8_t>(std::clamp(q, -127.0f, 127.0f)));
  }
  return blob;
}

namespace {

WindowCode with_norm(std::vector<int8_t> codes) {
  long long squares = 0;
  for (int8_t c : codes) squares += static_cast<long long>(c) * c;
  WindowCode code{std::move(codes), 0.0f};
  if (squares > 0) code.inverse_norm = static_cast<float>(1.0 / std::sqrt(static_cast<double>(squares)));
  return code;
}

}  // namespace

WindowCode window_code(std::string_view blob) {
  if (blob.size() < 4)
    throw EmbeddingError("window vector blob of " + std::to_string(blob.size()) + " bytes is damaged");
  std::vector<int8_t> codes(blob.size() - 4);
  std::memcpy(codes.data(), blob.data() + 4, codes.size());
  return with_norm(std::move(codes));
}

WindowCode window_code(const Vector& vector) {
  const std::string blob = window_blob(vector);
  return window_code(std::string_view(blob));
}

// Compiled for AVX2 as well as for the baseline; the loader picks what the processor has.
__attribute__((target_clones("avx2", "default"))) float code_dot(const float* q, const int8_t* codes, std::size_t n) {
  float lanes[16] = {};
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    for (std::size_t k = 0; k < 16; ++k) lanes[k] += q[i + k] * static_cast<float>(codes[i + k]);
  }
  float sum = 0;
  for (float lane : lanes) sum += lane;
  for (; i < n; ++i) sum += q[i] * static_cast<float>(codes[i]);
  return sum;
}

}  // namespace carrel
