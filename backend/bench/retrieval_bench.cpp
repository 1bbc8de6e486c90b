// retrieve_chunks over 10,000 and 100,000 stored 384-dimensional chunks of 3,200 characters: with
// the query's embedding (the default model's architecture twin) and without it, its parts (reading
// the rows, ranking), against a plain scan of the same vectors held in memory.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <numeric>
#include <random>

#include "embeddings.hpp"
#include "model_fixture.hpp"
#include "repository.hpp"
#include "retrieval.hpp"
#include "settings.hpp"
#include "test_support.hpp"

namespace {
using namespace carrel;

constexpr std::size_t kDimension = 384, kChunksPerReference = 20;

struct Library {
  testing::TempDir dir;
  std::vector<float> matrix;  // the same vectors, row after row, for the plain scan
};

// A library of `chunks` chunks; returns it with its vectors.
std::unique_ptr<Library> build_library(std::size_t chunks) {
  auto library = std::make_unique<Library>();
  set_data_directory(library->dir.path());
  init_db();
  std::mt19937 rng(11);
  std::normal_distribution<float> normal;
  const std::string text = [&] {
    std::string t;
    while (t.size() < 3200) t += "randomized trial of treatment outcomes in adults ";
    return t.substr(0, 3200);
  }();
  library->matrix.reserve(chunks * kDimension);
  auto start = std::chrono::steady_clock::now();
  for (std::size_t r = 0; r * kChunksPerReference < chunks; ++r) {
    std::string id = "ref" + std::to_string(100000 + r);
    insert_reference(id, {{"title", "Paper " + id}, {"authors", {"A. Author"}}, {"year", 2000 + r % 25}}, "", "");
    std::vector<NewChunk> rows;
    for (std::size_t c = 0; c < kChunksPerReference; ++c) {
      Vector v(kDimension);
      for (float& x : v) x = normal(rng);
      library->matrix.insert(library->matrix.end(), v.begin(), v.end());
      rows.push_back({static_cast<long long>(c), text, embedding_to_blob(v)});
    }
    insert_chunks(id, rows);
  }
  std::cout << "stored " << chunks << " chunks in "
            << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() << " s\n";
  return library;
}

// Cosine over a contiguous matrix and the best ten: the floor any exhaustive search pays.
std::vector<std::size_t> plain_scan(const std::vector<float>& matrix, const Vector& q) {
  const std::size_t n = matrix.size() / kDimension;
  std::vector<float> scores(n);
  float qn = std::sqrt(std::inner_product(q.begin(), q.end(), q.begin(), 0.0f));
  for (std::size_t i = 0; i < n; ++i) {
    const float* v = matrix.data() + i * kDimension;
    float dot = 0, vn = 0;
    for (std::size_t d = 0; d < kDimension; ++d) {
      dot += v[d] * q[d];
      vn += v[d] * v[d];
    }
    scores[i] = dot / std::max(std::sqrt(vn) * qn, 1e-12f);
  }
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::partial_sort(order.begin(), order.begin() + 10, order.end(), [&](auto a, auto b) { return scores[a] > scores[b]; });
  order.resize(10);
  return order;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  testing::TempDir dir;
  env_set("CARREL_SIDECAR_LOG", (dir.path() / "sidecar.log").string());
  testing::use_twin_model();
  warm_embedding_model();
  const std::string question = "Does aspirin lower mortality in older adults?";
  const Vector query = embed_query(question);

  std::vector<std::unique_ptr<Library>> libraries;
  for (std::size_t size : {10000, 100000}) {
    libraries.push_back(build_library(size));
    Library* library = libraries.back().get();
    const std::string n = std::to_string(size);
    auto use = [library] { set_data_directory(library->dir.path()); };
    benchmark::RegisterBenchmark(("retrieve_chunks/with_query_embedding/" + n).c_str(), [=](benchmark::State& s) {
      use();
      for (auto _ : s) benchmark::DoNotOptimize(retrieve_chunks(question, 10));
    })->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark(("retrieve_chunks/without_query_embedding/" + n).c_str(), [=](benchmark::State& s) {
      use();
      for (auto _ : s) benchmark::DoNotOptimize(rank_chunks(query, filter_chunks(iter_chunks(), nullptr), 10));
    })->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark(("part/iter_chunks/" + n).c_str(), [=](benchmark::State& s) {
      use();
      for (auto _ : s) benchmark::DoNotOptimize(iter_chunks());
    })->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark(("part/rank_chunks/" + n).c_str(), [=](benchmark::State& s) {
      use();
      const auto rows = iter_chunks();
      for (auto _ : s) benchmark::DoNotOptimize(rank_chunks(query, rows, 10));
    })->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark(("plain_in_memory_scan/" + n).c_str(), [=](benchmark::State& s) {
      for (auto _ : s) benchmark::DoNotOptimize(plain_scan(library->matrix, query));
    })->Unit(benchmark::kMillisecond)->UseRealTime();
  }
  benchmark::RegisterBenchmark("embed_query", [&](benchmark::State& s) {
    for (auto _ : s) benchmark::DoNotOptimize(embed_query(question));
  })->Unit(benchmark::kMillisecond)->UseRealTime();

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
