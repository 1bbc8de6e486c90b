// A large synthetic library for benchmarks, written straight into a data directory in one
// transaction: references, chunks of about 3,200 characters of text drawn from a Zipf-distributed
// vocabulary (so that the keyword index sees common and rare words as in real articles), random
// window vectors in their stored form, and keyword entries, all marked as indexed, as imports
// leave them. Failures throw std::runtime_error.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace carrel::testing {

struct SyntheticLibrary {
  std::size_t references = 1000;
  std::size_t chunks_per_reference = 10;
  std::size_t windows_per_chunk = 7;
  std::size_t dimension = 384;
};

// Writes the library into `data_dir` (which becomes the data directory). When `vectors` is given,
// it receives every window vector as stored, dequantised, one after another in chunk id order.
void write_synthetic_library(const std::filesystem::path& data_dir, const SyntheticLibrary& shape,
                             std::vector<float>* vectors = nullptr);

// The word of the synthetic vocabulary at a frequency rank (from 0): words near rank 300 are held
// by about a seventh of the chunks, near rank 2,000 by a few in a hundred.
std::string synthetic_word(std::size_t rank);

}  // namespace carrel::testing
