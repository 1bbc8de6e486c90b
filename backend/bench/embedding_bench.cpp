// Embedding throughput of one paper (about 20 chunks of 3,200 characters) through embed_passages
// (a vector per chunk), embed_chunk_windows (every window of every chunk) and the search index's
// background builder (the paper's chunks stored without vectors, then embedded and written as an
// import's are), each against a bare ONNX Runtime session running the same pre-tokenised batches
// in the same process; and the peak resident memory while embedding that paper. Uses the default model's architecture
// twin (random weights), made on first use.
#include <benchmark/benchmark.h>
#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>

#include "chunk_windows.hpp"
#include "data_dir.hpp"
#include "embedding_catalogue.hpp"
#include "embedding_runtime.hpp"
#include "embeddings.hpp"
#include "model_fixture.hpp"
#include "model_hub.hpp"
#include "repository.hpp"
#include "search_index.hpp"
#include "settings.hpp"
#include "test_support.hpp"
#include "text.hpp"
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
  const std::vector<std::string> words = {"patients",    "randomized", "trial",    "the",       "of",       "and",
                                          "treatment",   "placebo",    "outcome",  "mortality", "cohort",   "analysis",
                                          "significant", "confidence", "interval", "hazard",    "ratio",    "adults",
                                          "children",    "dose",       "study",    "results",   "were",     "with",
                                          "in",          "a",          "clinical", "primary",   "secondary"};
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
        Ort::Value::CreateTensor<int64_t>(memory, batch.attention_mask.data(), batch.attention_mask.size(),
                                          shape.data(), 2),
        Ort::Value::CreateTensor<int64_t>(memory, zeros.data(), zeros.size(), shape.data(), 2)};
    const char* inputs[] = {"input_ids", "attention_mask", "token_type_ids"};
    const char* output = "last_hidden_state";
    auto out = session->Run(Ort::RunOptions{nullptr}, inputs, values.data(), 3, &output, 1);
    benchmark::DoNotOptimize(out[0].GetTensorData<float>());
  }
};

// Pads token rows into one batch, as the runtime does.
TokenBatch pad_batch(const std::vector<std::vector<int64_t>>& ids, int64_t pad_id) {
  TokenBatch batch;
  batch.rows = ids.size();
  for (const auto& row : ids) batch.columns = std::max(batch.columns, row.size());
  for (const auto& row : ids) {
    batch.input_ids.insert(batch.input_ids.end(), row.begin(), row.end());
    batch.input_ids.insert(batch.input_ids.end(), batch.columns - row.size(), pad_id);
    batch.attention_mask.insert(batch.attention_mask.end(), row.size(), 1);
    batch.attention_mask.insert(batch.attention_mask.end(), batch.columns - row.size(), 0);
  }
  return batch;
}

double seconds(const std::function<void()>& f) {
  auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Ours (timed by itself, so that it can leave its preparation out) and the bare run side by side,
// alternating, so that a busy machine slows both alike.
void print_overhead(const std::string& name, const std::function<double()>& ours, const std::function<void()>& bare) {
  std::vector<double> a, b;
  for (int i = 0; i < 7; ++i) {
    a.push_back(ours());
    b.push_back(seconds(bare));
  }
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  std::cout << "paired, 7 runs each: " << name << " min " << a[0] * 1000 << " ms, median " << a[3] * 1000
            << " ms; bare run min " << b[0] * 1000 << " ms, median " << b[3] * 1000 << " ms; overhead (min/min) "
            << (a[0] / b[0] - 1) * 100 << " %, (median/median) " << (a[3] / b[3] - 1) * 100 << " %\n";
}

// Stores the paper as an import does (its chunks without vectors) under a new id and times the
// background builder embedding and writing every window of it.
double background_build_seconds(const std::vector<std::string>& chunks) {
  static int n = 0;
  const std::string id = "bench" + std::to_string(n++);
  InformationCard card;
  card.title = "Bench paper " + id;
  insert_reference(id, card, "/nowhere/a.pdf", "/nowhere/fulltext.txt");
  std::vector<NewChunk> rows;
  for (std::size_t i = 0; i < chunks.size(); ++i) rows.push_back(NewChunk{static_cast<long long>(i), chunks[i]});
  insert_chunks(id, rows);
  return seconds(build_missing_index);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  testing::TempDir dir;
  env_set("CARREL_SIDECAR_LOG", (dir.path() / "sidecar.log").string());
  const auto cache = testing::use_twin_model();
  set_data_directory(dir.path() / "data");
  init_db();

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
  const ModelDescription& entry = *find_model(kDefaultModel);
  const auto snapshot = fetch_hub_files(entry.repository, entry.revision, entry.files, cache, {"", true});
  auto tokenizer = load_tokenizer(entry.tokenizer, snapshot);
  std::vector<std::vector<int64_t>> ids;
  for (const auto& c : chunks) ids.push_back(tokenizer->encode(c, entry.max_length));
  TokenBatch batch = pad_batch(ids, tokenizer->pad_id());
  // Every window of every chunk, sorted by length and cut into batches of 32, as the runtime does.
  const PassageTokens tokens = passage_tokens();
  std::vector<std::vector<int64_t>> window_ids;
  for (const auto& c : chunks) {
    for (const TextWindow& w : split_windows(c, tokens.count, tokens.limit))
      window_ids.push_back(tokenizer->encode(text::slice(c, w.start, w.end - w.start), entry.max_length));
  }
  std::stable_sort(window_ids.begin(), window_ids.end(),
                   [](const auto& a, const auto& b) { return a.size() < b.size(); });
  std::vector<TokenBatch> window_batches;
  for (std::size_t i = 0; i < window_ids.size(); i += 32) {
    window_batches.push_back(
        pad_batch({window_ids.begin() + static_cast<std::ptrdiff_t>(i),
                   window_ids.begin() + static_cast<std::ptrdiff_t>(std::min(i + 32, window_ids.size()))},
                  tokenizer->pad_id()));
  }
  std::cout << "windows: " << window_ids.size() << " in " << window_batches.size() << " batches\n";
  std::cout << "batch: " << batch.rows << " x " << batch.columns << " tokens\n";
  BareSession bare(snapshot / entry.graph_file);

  benchmark::RegisterBenchmark("embed_passages/paper",
                               [&](benchmark::State& state) {
                                 for (auto _ : state) benchmark::DoNotOptimize(embed_passages(chunks));
                               })
      ->Unit(benchmark::kMillisecond)
      ->Iterations(3)
      ->UseRealTime();
  benchmark::RegisterBenchmark("bare_ort_run/paper",
                               [&](benchmark::State& state) {
                                 for (auto _ : state) bare.run(batch);
                               })
      ->Unit(benchmark::kMillisecond)
      ->Iterations(3)
      ->UseRealTime();
  benchmark::RegisterBenchmark("tokenize/paper",
                               [&](benchmark::State& state) {
                                 for (auto _ : state) {
                                   for (const auto& c : chunks)
                                     benchmark::DoNotOptimize(tokenizer->encode(c, entry.max_length));
                                 }
                               })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();

  benchmark::RegisterBenchmark("embed_chunk_windows/paper",
                               [&](benchmark::State& state) {
                                 for (auto _ : state) benchmark::DoNotOptimize(embed_chunk_windows(chunks));
                               })
      ->Unit(benchmark::kMillisecond)
      ->Iterations(3)
      ->UseRealTime();
  benchmark::RegisterBenchmark("bare_ort_run/windows",
                               [&](benchmark::State& state) {
                                 for (auto _ : state) {
                                   for (auto& b : window_batches) bare.run(b);
                                 }
                               })
      ->Unit(benchmark::kMillisecond)
      ->Iterations(3)
      ->UseRealTime();

  benchmark::RunSpecifiedBenchmarks();
  const auto bare_windows = [&] {
    for (auto& b : window_batches) bare.run(b);
  };
  print_overhead(
      "embed_passages", [&] { return seconds([&] { embed_passages(chunks); }); }, [&] { bare.run(batch); });
  print_overhead(
      "embed_chunk_windows", [&] { return seconds([&] { embed_chunk_windows(chunks); }); }, bare_windows);
  print_overhead(
      "background index builder", [&] { return background_build_seconds(chunks); }, bare_windows);
  benchmark::Shutdown();
  return 0;
}
