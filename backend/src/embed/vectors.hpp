// Embedding vectors: their type, the error every embedding component throws, the blob form in which
// the database keeps them (little-endian 32-bit floats) and cosine scoring. Pure functions;
// thread-safe.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace carrel {

struct EmbeddingError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

using Vector = std::vector<float>;

std::string embedding_to_blob(const Vector& vector);
Vector embedding_from_blob(std::string_view blob);  // throws when the length is not a multiple of 4
std::vector<float> cosine_scores(const Vector& query, const std::vector<Vector>& vectors);

}  // namespace carrel
