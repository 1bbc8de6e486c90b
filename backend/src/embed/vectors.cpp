// The blob form of vectors and cosine scoring.
#include "vectors.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace carrel {

namespace {

// Dot product in single precision over eight running sums, which the compiler turns into vector
// instructions.
float dot(const float* a, const float* b, std::size_t n) {
  // Eight independent sums let the loop run eight products at a time.
  float lanes[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    for (std::size_t k = 0; k < 8; ++k) lanes[k] += a[i + k] * b[i + k];
  }
  // The lanes are summed in a fixed pairwise order, so a given input always yields the same
  // result.
  float sum = ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) + ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
  // This covers the tail when n is not a multiple of 8. For n = 10, elements 8 and 9 are added
  // here.
  for (; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

}  // namespace

std::string embedding_to_blob(const Vector& vector) {
  // Each float takes 4 bytes, so a 384-dimension vector becomes a 1536-byte blob.
  std::string blob(vector.size() * 4, '\0');
  for (std::size_t i = 0; i < vector.size(); ++i) {
    auto bits = std::bit_cast<std::uint32_t>(vector[i]);
    // The least significant byte is written first whatever the host's byte order, so blobs read
    // the same on every host.
    for (std::size_t b = 0; b < 4; ++b) blob[i * 4 + b] = static_cast<char>((bits >> (8 * b)) & 0xFF);
  }
  return blob;
}

Vector embedding_from_blob(std::string_view blob) {
  // A 10-byte blob, for example, throws.
  if (blob.size() % 4 != 0) {
    throw EmbeddingError("embedding blob of " + std::to_string(blob.size()) +
                         " bytes is not a whole number of 4-byte floats");
  }
  Vector vector(blob.size() / 4);
  // On a little-endian host the stored bytes already match the float layout, so one copy suffices.
  if constexpr (std::endian::native == std::endian::little) {
    if (!blob.empty()) std::memcpy(vector.data(), blob.data(), blob.size());  // an empty vector's data() may be null
    return vector;
  }
  // Any other host rebuilds each float from its four bytes, lowest byte first.
  const auto* bytes = reinterpret_cast<const unsigned char*>(blob.data());
  for (std::size_t i = 0; i < vector.size(); ++i) {
    std::uint32_t bits = 0;
    for (std::size_t b = 0; b < 4; ++b) bits |= static_cast<std::uint32_t>(bytes[i * 4 + b]) << (8 * b);
    vector[i] = std::bit_cast<float>(bits);
  }
  return vector;
}

std::vector<float> cosine_scores(const Vector& query, const std::vector<Vector>& vectors) {
  std::vector<float> scores;
  // An empty list returns before the query norm is computed.
  if (vectors.empty()) return scores;
  const float query_norm = std::sqrt(dot(query.data(), query.data(), query.size()));
  scores.reserve(vectors.size());
  for (std::size_t i = 0; i < vectors.size(); ++i) {
    const Vector& v = vectors[i];
    if (v.size() != query.size()) {
      throw EmbeddingError("cannot score a vector of " + std::to_string(v.size()) + " dimensions against a query of " +
                           std::to_string(query.size()) + " (vector " + std::to_string(i) +
                           "; stored under another embedding model?)");
    }
    // The product of both norms is the denominator of the cosine.
    const float norm = std::sqrt(dot(v.data(), v.data(), v.size())) * query_norm;
    // The 1e-12 floor makes a zero vector score 0 instead of dividing by zero. For query (3,4) and
    // v (6,8), the dot product is 50 and the norm is 5·10 = 50, so the score is 1.
    scores.push_back(dot(v.data(), query.data(), v.size()) / std::max(norm, 1e-12f));
  }
  return scores;
}

}  // namespace carrel
