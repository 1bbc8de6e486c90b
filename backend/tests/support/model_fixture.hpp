// Embedding model fixtures for tests and benchmarks (no real model can be downloaded here):
// backend/tools/make_model_fixture.py writes a small model repository for a catalogue entry
// (real input/output names, a tiny tokenizer of the entry's kind), and the real download code
// copies it from a loopback hub into a cache folder, which is then laid out exactly as a first
// download leaves it. A service started with CARREL_MODEL_CACHE_DIR at that folder and
// CARREL_EMBEDDING_MODEL naming the model loads it offline. Failures throw std::runtime_error.
#pragma once

#include <filesystem>
#include <string>

namespace carrel::testing {

struct ModelFixtureOptions {
  bool fp16_output = false;
  bool token_type_ids = true;
  bool twin = false;  // the default model's real architecture with random weights (slow to make)
};

// Writes {repo_root}/{repository}/... for catalogue model `model`; returns that folder.
std::filesystem::path write_model_repository(const std::filesystem::path& repo_root, const std::string& model,
                                             const ModelFixtureOptions& options = {});

// Fills `cache_dir` with `model` as a download would; returns the snapshot folder.
std::filesystem::path prepare_model_fixture_cache(
    const std::filesystem::path& cache_dir,
    const std::string& model = "sentence-transformers/paraphrase-multilingual-MiniLM-L12-v2",
    const ModelFixtureOptions& options = {});

// A cache holding the twin of the default model, made once into the system's temporary folder
// ("carrel-twin-model-cache") and reused by later runs; returns the cache folder.
std::filesystem::path twin_model_cache_dir();

// Points this process's embedding settings at the twin: the default model, loaded offline from
// twin_model_cache_dir(), which is returned.
std::filesystem::path use_twin_model();

}  // namespace carrel::testing
