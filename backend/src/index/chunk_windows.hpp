// Windows of a chunk: a chunk is longer than the embedding model reads (its token limit), so it is
// cut into overlapping windows that each fit, and every window is embedded. A chunk's meaning is
// the best of its windows. Window vectors are stored compactly: one scale and one signed byte per
// dimension.
//
// Spans count code points of the chunk's text, end exclusive: the text of a window is exactly
// that slice of the chunk. Thread-safe; model failures throw EmbeddingError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "embeddings.hpp"

namespace carrel {

struct TextWindow {
  long long start = 0;  // code points into the chunk text
  long long end = 0;    // exclusive
};

// Windows covering the whole of `text`, each of at most `max_tokens` tokens by `count` (a single
// word longer than that stands alone and is cut by the model). Windows begin at word starts (at
// any character in Chinese, Japanese and Korean text). Unless a window ends a sentence, the next
// one begins where the cut sentence began, when that lies within the last quarter of the limit,
// else it goes back over an eighth of the limit. A text that fits is one window; text without
// words is one window over all of it.
std::vector<TextWindow> split_windows(std::string_view text, const TokenCounter& count, std::size_t max_tokens);

struct ChunkWindows {
  std::vector<TextWindow> windows;
  std::vector<Vector> vectors;  // one per window
};

// The windows of every chunk under the configured model, all embedded in one batched call (the
// model sorts them by length); no chunks means no model work.
std::vector<ChunkWindows> embed_chunk_windows(const std::vector<std::string>& chunks);

// The stored form of a window vector: a 32-bit float scale (little-endian), then one signed byte
// per dimension; the vector is scale × bytes.
std::string window_blob(const Vector& vector);

// A stored window vector read back: its bytes, and one over their Euclidean length (0 for a zero
// vector), which is all a cosine needs since the scale cancels out.
struct WindowCode {
  std::vector<int8_t> codes;
  float inverse_norm = 0;
};
WindowCode window_code(std::string_view blob);  // throws EmbeddingError when the blob is too short
// A full-precision vector (a chunk's own embedding) in the same compact form.
WindowCode window_code(const Vector& vector);

// q · codes over `n` dimensions, in single precision.
float code_dot(const float* q, const int8_t* codes, std::size_t n);

}  // namespace carrel
