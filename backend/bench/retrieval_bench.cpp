// Retrieval figures on synthetic libraries of 10,000 and 100,000 chunks of 3,200 characters (ten
// chunks per reference, seven 384-dimensional windows per chunk, as the default model's
// architecture twin gives):
//   - retrieve_chunks by words and meaning and by meaning alone, with the query's embedding and
//     without it, against a plain in-memory scan of the same window vectors (float32, cosine per
//     window, best window per chunk, best ten), paired in one run;
//   - the resident memory of the in-memory index;
//   - over HTTP against the real program on the 100,000-chunk library (10,000 references):
//     POST /search/semantic and GET /references?q=.
// Figures only; nothing here passes or fails.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <iostream>
#include <numeric>
#include <thread>

#include "data_dir.hpp"
#include "embeddings.hpp"
#include "model_fixture.hpp"
#include "repository.hpp"
#include "retrieval.hpp"
#include "search_index.hpp"
#include "settings.hpp"
#include "synthetic_library.hpp"
#include "test_support.hpp"

namespace {
using namespace carrel;

constexpr std::size_t kDimension = 384, kChunksPerReference = 10, kWindows = 7;
// Two words of middling and low frequency among four that most chunks hold.
const std::string kQuestion = "Does " + testing::synthetic_word(300) + " with " + testing::synthetic_word(2000) +
                              " lower mortality in older adults?";

struct Library {
  testing::TempDir dir;
  std::size_t chunks = 0;
  std::vector<float> matrix;  // every window vector, row after row, for the plain scan
};

double resident_mb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

double seconds(const std::function<void()>& f) {
  auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::unique_ptr<Library> build_library(std::size_t chunks) {
  auto library = std::make_unique<Library>();
  library->chunks = chunks;
  const double taken = seconds([&] {
    testing::write_synthetic_library(library->dir.path() / "data",
                                     {chunks / kChunksPerReference, kChunksPerReference, kWindows, kDimension},
                                     &library->matrix);
  });
  std::cout << "wrote " << chunks << " chunks (" << chunks * kWindows << " windows) in " << taken << " s\n";
  return library;
}

// Cosine of every window, the best window per chunk, the best ten chunks: the floor any
// exhaustive search over the same vectors pays.
std::vector<std::size_t> plain_scan(const Library& library, const Vector& q) {
  std::vector<float> best(library.chunks, -2.0f);
  const float qn = std::sqrt(std::inner_product(q.begin(), q.end(), q.begin(), 0.0f));
  for (std::size_t w = 0; w < library.chunks * kWindows; ++w) {
    const float* v = library.matrix.data() + w * kDimension;
    float dot = 0, vn = 0;
    for (std::size_t d = 0; d < kDimension; ++d) {
      dot += v[d] * q[d];
      vn += v[d] * v[d];
    }
    best[w / kWindows] = std::max(best[w / kWindows], dot / std::max(std::sqrt(vn) * qn, 1e-12f));
  }
  std::vector<std::size_t> order(best.size());
  std::iota(order.begin(), order.end(), 0);
  std::partial_sort(order.begin(), order.begin() + 10, order.end(), [&](auto a, auto b) { return best[a] > best[b]; });
  order.resize(10);
  return order;
}

// The index of the library, loaded; prints its resident memory the first time.
void use(const Library& library) {
  set_data_directory(library.dir.path() / "data");
  const double before = resident_mb();
  std::size_t bytes = 0;
  with_search_index([&](const SearchIndexData& index) {
    for (const auto& c : index.chunks)
      bytes += c.codes.capacity() + c.inverse_norms.capacity() * sizeof(float) + sizeof c;
  });
  const double after = resident_mb();
  if (after - before > 1) {
    std::cout << "index of " << library.chunks << " chunks: resident memory grew " << after - before
              << " MB while loading; vectors and chunk records hold " << bytes / 1048576.0 << " MB\n";
  }
}

std::vector<RetrievedContext> search(const Vector& q) {
  return retrieve_chunks_with(kQuestion, [&] { return q; }, 10, {});
}

void paired_ratio(const Library& library, const Vector& q, const char* mode) {
  use(library);
  std::vector<double> ours, plain;
  for (int i = 0; i < 11; ++i) {
    ours.push_back(seconds([&] { search(q); }));
    plain.push_back(seconds([&] { plain_scan(library, q); }));
  }
  std::sort(ours.begin(), ours.end());
  std::sort(plain.begin(), plain.end());
  std::cout << "paired, 11 runs each, " << library.chunks << " chunks, " << mode << " without query embedding: median "
            << ours[5] * 1000 << " ms; plain scan median " << plain[5] * 1000 << " ms; ratio " << ours[5] / plain[5]
            << "\n";
}

nlohmann::json health(testing::BackendProcess& backend) {
  auto res = backend.client()->Get("/health");
  return res && res->status == 200 ? nlohmann::json::parse(res->body) : nlohmann::json();
}

// The real program on the library: median over HTTP of a search and of the list's text query.
void over_http(const Library& library, const std::filesystem::path& model_cache) {
  testing::BackendProcess backend(
      library.dir.path(),
      {{"CARREL_MODEL_CACHE_DIR", model_cache.string()}, {"HF_HUB_OFFLINE", "1"}, {"CARREL_PRELOAD_EMBEDDINGS", "1"}});
  for (int i = 0; i < 600; ++i) {
    nlohmann::json h = health(backend);
    if (h.value("index_status", "") == "ready" && h.value("embedding_status", "") == "ready") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  auto client = backend.client();
  client->set_read_timeout(120, 0);
  auto median_ms = [&](const std::function<bool()>& request) {
    request();  // warm
    std::vector<double> times;
    for (int i = 0; i < 21; ++i) {
      bool ok = true;
      times.push_back(seconds([&] { ok = request(); }));
      if (!ok) return -1.0;
    }
    std::sort(times.begin(), times.end());
    return times[10] * 1000;
  };
  const double search_ms = median_ms([&] {
    auto res = client->Post("/search/semantic", nlohmann::json{{"query", kQuestion}, {"limit", 10}}.dump(),
                            "application/json");
    return res && res->status == 200;
  });
  const double list_ms = median_ms([&] {
    auto res = client->Get("/references?q=" + testing::synthetic_word(300) + "%20" + testing::synthetic_word(2000));
    return res && res->status == 200;
  });
  std::cout << "over HTTP, " << library.chunks / kChunksPerReference << " references, " << library.chunks
            << " chunks: POST /search/semantic median " << search_ms << " ms; GET /references?q= median " << list_ms
            << " ms\n";
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  testing::TempDir dir;
  env_set("CARREL_SIDECAR_LOG", (dir.path() / "sidecar.log").string());
  const auto model_cache = testing::use_twin_model();
  warm_embedding_model();
  const Vector query = embed_query(kQuestion);
  std::cout << "question: " << kQuestion << "\n";

  std::vector<std::unique_ptr<Library>> libraries;
  for (std::size_t size : {10000, 100000}) {
    libraries.push_back(build_library(size));
    Library* library = libraries.back().get();
    use(*library);
    const std::string n = std::to_string(size);
    benchmark::RegisterBenchmark(("words_and_meaning/with_query_embedding/" + n).c_str(),
                                 [=](benchmark::State& s) {
                                   use(*library);
                                   for (auto _ : s) benchmark::DoNotOptimize(retrieve_chunks(kQuestion, 10));
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("words_and_meaning/without_query_embedding/" + n).c_str(),
                                 [=](benchmark::State& s) {
                                   use(*library);
                                   for (auto _ : s) benchmark::DoNotOptimize(search(query));
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("meaning_only/without_query_embedding/" + n).c_str(),
                                 [=](benchmark::State& s) {
                                   use(*library);
                                   env_set("CARREL_RETRIEVAL", "semantic");
                                   for (auto _ : s) benchmark::DoNotOptimize(search(query));
                                   env_set("CARREL_RETRIEVAL", "");
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("plain_in_memory_scan/" + n).c_str(),
                                 [=](benchmark::State& s) {
                                   for (auto _ : s) benchmark::DoNotOptimize(plain_scan(*library, query));
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  benchmark::RegisterBenchmark("embed_query",
                               [&](benchmark::State& s) {
                                 for (auto _ : s) benchmark::DoNotOptimize(embed_query(kQuestion));
                               })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();

  benchmark::RunSpecifiedBenchmarks();
  for (const auto& library : libraries) {
    paired_ratio(*library, query, "words and meaning");
    env_set("CARREL_RETRIEVAL", "semantic");
    paired_ratio(*library, query, "meaning only");
    env_set("CARREL_RETRIEVAL", "");
  }
  over_http(*libraries.back(), model_cache);
  benchmark::Shutdown();
  return 0;
}
