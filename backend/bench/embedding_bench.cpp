// Embedding throughput of one paper (about 20 chunks of 3,200 characters) through embed_passages,
// against a bare ONNX Runtime session running the same pre-tokenised batch in the same process;
// and the peak resident memory while embedding that paper. Uses the default model's architecture
// twin (random weights), made on first use.
#include <benchmark/benchmark.h>
#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <random>

#include "embedding_catalogue.hpp"
#include "embedding_runtime.hpp"
#include "embeddings.hpp"
#include "model_fixture.hpp"
#include "model_hub.hpp"
#include "settings.hpp"
#include "test_support.hpp"
#include "tokenizer.hpp"

namespace {
using namespace carrel;

// "VmRSS" or "VmHWM" of this process, in MB.
double memory_mb(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024.0;
  }
  return 0;
}

// A paper of plausible English words, about 56,000 characters.
std::string make_paper() {
  const std::vector<std::string> words = {"patients", "randomized", "trial", "the", "of", "and", "treatment", "placebo",
                                          "outcome", "mortality", "cohort", "analysis", "significant", "confidence",
                                          "interval", "hazard", "ratio", "adults", "children", "dose", "study",
                                          "results", "were", "with", "in", "a", "clinical", "primary", "secondary"};
  std::mt19937 rng(5);
  std::string paper;
  while (paper.size() < 56000) {
    paper += words[rng() % words.size()];
    paper += (rng() % 12 == 0) ? ". " : " ";
  }
  return paper;
}

// The same session options as the runtime, on the same graph, fed directly.
struct BareSession {
  Ort::Env env{ORT_LOGGING_LEVEL_ERROR, "bench"};
  std::unique_ptr<Ort::Session> session;

  explicit BareSession(const std::filesystem::path& graph) {
    Ort::SessionOptions options;
    options.SetIntraOpNumThreads(0);
    options.AddConfigEntry("session.intra_op.allow_spinning", "0");
    session = std::make_unique<Ort::Session>(env, graph.c_str(), options);
  }

  void run(TokenBatch& batch) {
    std::array<int64_t, 2> shape{static_cast<int64_t>(batch.rows), static_cast<int64_t>(batch.columns)};
    std::vector<int64_t> zeros(batch.input_ids.size(), 0);
    auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    std::array<Ort::Value, 3> values = {
        Ort::Value::CreateTensor<int64_t>(memory, batch.input_ids.data(), batch.input_ids.size(), shape.data(), 2),
        Ort::Value::CreateTensor<int64_t>(memory, batch.attention_mask.data(), batch.attention_mask.size(), shape.data(), 2),
        Ort::Value::CreateTensor<int64_t>(memory, zeros.data(), zeros.size(), shape.data(), 2)};
    const char* inputs[] = {"input_ids", "attention_mask", "token_type_ids"};
    const char* output = "last_hidden_state";
    auto out = session->Run(Ort::RunOptions{nullptr}, inputs, values.data(), 3, &output, 1);
    benchmark::DoNotOptimize(out[0].GetTensorData<float>());
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  testing::TempDir dir;
  env_set("CARREL_SIDECAR_LOG", (dir.path() / "sidecar.log").string());
  const auto cache = testing::use_twin_model();

  const std::vector<std::string> chunks = chunk_text(make_paper());
  std::cout << "paper: " << chunks.size() << " chunks\n";
  const double rss_start = memory_mb("VmRSS");
  warm_embedding_model();
  const double rss_loaded = memory_mb("VmRSS");
  embed_passages(chunks);
  const double peak = memory_mb("VmHWM");
  std::cout << "RSS before load " << rss_start << " MB, after load " << rss_loaded << " MB, peak while embedding "
            << peak << " MB\n";

  // The runtime sorts the chunks by length and runs batches of up to 32: one batch here.
  const ModelDescription& entry = *find_model(DEFAULT_MODEL);
  const auto snapshot = fetch_hub_files(entry.repository, entry.revision, entry.files, cache, {"", true});
  auto tokenizer = load_tokenizer(entry.tokenizer, snapshot);
  TokenBatch batch;
  batch.rows = chunks.size();
  std::vector<std::vector<int64_t>> ids;
  for (const auto& c : chunks) {
    ids.push_back(tokenizer->encode(c, entry.max_length));
    batch.columns = std::max(batch.columns, ids.back().size());
  }
  for (const auto& row : ids) {
    batch.input_ids.insert(batch.input_ids.end(), row.begin(), row.end());
    batch.input_ids.insert(batch.input_ids.end(), batch.columns - row.size(), tokenizer->pad_id());
    batch.attention_mask.insert(batch.attention_mask.end(), row.size(), 1);
    batch.attention_mask.insert(batch.attention_mask.end(), batch.columns - row.size(), 0);
  }
  std::cout << "batch: " << batch.rows << " x " << batch.columns << " tokens\n";
  BareSession bare(snapshot / entry.graph_file);

  benchmark::RegisterBenchmark("embed_passages/paper", [&](benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(embed_passages(chunks));
  })->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
  benchmark::RegisterBenchmark("bare_ort_run/paper", [&](benchmark::State& state) {
    for (auto _ : state) bare.run(batch);
  })->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
  benchmark::RegisterBenchmark("tokenize/paper", [&](benchmark::State& state) {
    for (auto _ : state) {
      for (const auto& c : chunks) benchmark::DoNotOptimize(tokenizer->encode(c, entry.max_length));
    }
  })->Unit(benchmark::kMillisecond)->UseRealTime();

  benchmark::RunSpecifiedBenchmarks();

  // The two side by side, alternating, so that a busy machine slows both alike.
  auto seconds = [](auto&& f) {
    auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  std::vector<double> ours, bare_runs;
  for (int i = 0; i < 7; ++i) {
    ours.push_back(seconds([&] { embed_passages(chunks); }));
    bare_runs.push_back(seconds([&] { bare.run(batch); }));
  }
  std::sort(ours.begin(), ours.end());
  std::sort(bare_runs.begin(), bare_runs.end());
  std::cout << "paired, 7 runs each: embed_passages min " << ours[0] * 1000 << " ms, median " << ours[3] * 1000
            << " ms; bare run min " << bare_runs[0] * 1000 << " ms, median " << bare_runs[3] * 1000
            << " ms; overhead (min/min) " << (ours[0] / bare_runs[0] - 1) * 100 << " %, (median/median) "
            << (ours[3] / bare_runs[3] - 1) * 100 << " %\n";
  benchmark::Shutdown();
  return 0;
}
