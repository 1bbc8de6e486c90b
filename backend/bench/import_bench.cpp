// Import pipeline figures on a generated 20-page article, with the default model's architecture
// (random weights) as the embedding model and loopback stand-ins for the Messages API and
// Crossref that answer at once:
//   - each stage alone: extraction, card, enrichment, chunking, embedding, writes;
//   - the whole import over HTTP against the real program (its answer: the vectors are made
//     afterwards, in the background);
//   - a batch of 50 imports, 3 at a time as the page sends them: the time until all are
//     imported and until all are embedded;
//   - our extraction against `mutool draw -F txt` on the same file (pages/s);
//   - embedding a vector per chunk (as imports once did) beside embedding every window.
// Figures only; nothing here passes or fails.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <random>
#include <thread>

#include "ai_client.hpp"
#include "chunk_windows.hpp"
#include "crossref_source.hpp"
#include "data_dir.hpp"
#include "embeddings.hpp"
#include "import_card.hpp"
#include "library_backend.hpp"
#include "model_fixture.hpp"
#include "pdf_fixtures.hpp"
#include "pdf_text.hpp"
#include "repository.hpp"
#include "settings.hpp"

namespace carrel::testing {
namespace {

namespace fs = std::filesystem;
// Each generated article has this many pages; the pages/s counters also count this many pages for
// each iteration.
constexpr int kPages = 20;
const std::string kTitle = "Glucose control and cardiovascular events in type 2 diabetes";
const std::string kDoi = "10.5555/carrel.bench.1";

// Everything the stage benchmarks share, made once.
struct World {
  // Holds the PDF, the model cache and the data directory, and is declared first so that it exists
  // before the constructor writes into it.
  TempDir dir;
  FakeMessagesApi ai;
  CrossrefServer crossref;
  std::string pdf;
  fs::path pdf_file;
  ParsedPDF parsed;
  InformationCard card;
  std::vector<std::string> chunks;
  std::vector<ChunkWindows> windows;

  World() {
    pdf = make_pdf(article_layout(kTitle, kPages, kDoi));
    pdf_file = dir.path() / "article.pdf";
    write_file(pdf_file, pdf);
    ai.set_fallback(LibraryBackend::card_reply(kTitle));
    crossref.on_work(kDoi, CrossrefServer::Reply(200, CrossrefServer::work_body(
                                                          CrossrefServer::work(kDoi, kTitle, 2022, "Bench Journal"))));
    std::cerr << "making the model twin (takes a while)...\n";
    prepare_model_fixture_cache(dir.path() / "models", kDefaultModel, ModelFixtureOptions{.twin = true});
    for (auto& [k, v] : crossref.env()) env_set(k, v);
    env_set("CARREL_CROSSREF_LOOKUP", "1");
    env_set("CARREL_AI_MODE", "proxy");
    env_set("CARREL_PROXY_URL", ai.base_url());
    env_set("CARREL_PROXY_TOKEN", "bench-token");
    env_set("CARREL_MODEL_CACHE_DIR", (dir.path() / "models").string());
    env_set("HF_HUB_OFFLINE", "1");
    set_data_directory(dir.path() / "data");
    init_db();
    warm_embedding_model();

    // Every stage's input is made once here, so each stage benchmark times only its own step on
    // fixed inputs.
    parsed = extract_pdf(pdf);
    card = get_ai_client()->extract_record(parsed.text);
    chunks = chunk_text(parsed.text);
    windows = embed_chunk_windows(chunks);
  }
};

// A function-local static, built by the first benchmark that asks for it, before that benchmark's
// timed loop starts, so the slow twin preparation is never timed.
World& world() {
  static World w;
  return w;
}

void BM_Extraction(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) benchmark::DoNotOptimize(extract_pdf(w.pdf));
  // An iteration-invariant rate multiplies the value by the iteration count and divides by elapsed
  // time: 10 iterations of 20 pages in 0.5 s give 400 pages/s.
  state.counters["pages/s"] = benchmark::Counter(kPages, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_MutoolDrawText(benchmark::State& state) {
  World& w = world();
  // The path is single-quoted for the shell, and text and errors are thrown away, so only drawing
  // time counts.
  std::string command = "mutool draw -q -F txt -o /dev/null '" + w.pdf_file.string() + "' 2>/dev/null";
  for (auto _ : state) {
    // Any non-zero exit, including mutool not being installed, marks the benchmark as skipped
    // rather than timing a failure.
    if (std::system(command.c_str()) != 0) state.SkipWithError("mutool failed");
  }
  state.counters["pages/s"] = benchmark::Counter(kPages, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Card(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) benchmark::DoNotOptimize(get_ai_client()->extract_record(w.parsed.text));
}

void BM_Enrichment(benchmark::State& state) {
  World& w = world();
  const std::vector<std::shared_ptr<const MetadataSource>> sources = {std::make_shared<const CrossrefSource>()};
  // Starts from the model's card each time, so every iteration makes the same Crossref lookup
  // against the loopback server.
  for (auto _ : state) benchmark::DoNotOptimize(card_with_sources(w.card, CardBasis::model, w.parsed, sources));
}

void BM_Chunking(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) benchmark::DoNotOptimize(chunk_text(w.parsed.text));
  state.counters["chunks"] = static_cast<double>(w.chunks.size());
}

void BM_EmbeddingChunks(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) benchmark::DoNotOptimize(embed_passages(w.chunks));
  state.counters["chunks"] = static_cast<double>(w.chunks.size());
}

void BM_EmbeddingWindows(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) benchmark::DoNotOptimize(embed_chunk_windows(w.chunks));
  std::size_t windows = 0;
  for (const auto& c : w.windows) windows += c.windows.size();
  state.counters["windows"] = static_cast<double>(windows);
}

void BM_Writes(benchmark::State& state) {
  World& w = world();
  static int n = 0;  // the benchmark runs this function several times; ids must stay unique
  for (auto _ : state) {
    std::string id = "bench" + std::to_string(n++);
    insert_reference(id, w.card, "/nowhere/a.pdf", "/nowhere/fulltext.txt");
    std::vector<NewChunk> rows;
    for (std::size_t i = 0; i < w.chunks.size(); ++i) {
      // Indexes windows by the chunk's position, relying on embed_chunk_windows having returned
      // one entry per chunk in order; the chunk's own vector is its first window's.
      NewChunk row{static_cast<long long>(i), w.chunks[i], embedding_to_blob(w.windows[i].vectors[0]), {}};
      for (std::size_t k = 0; k < w.windows[i].windows.size(); ++k) {
        const TextWindow& span = w.windows[i].windows[k];
        row.windows.push_back({span.start, span.end, window_blob(w.windows[i].vectors[k])});
      }
      rows.push_back(std::move(row));
    }
    insert_chunks(id, rows);
  }
}

// The real program wired to the stand-ins, with the model loaded by a first import.
std::unique_ptr<BackendProcess> bench_backend(World& w, const TempDir& dir) {
  // The child process gets the same settings the in-process stages use, passed through its own
  // environment map.
  std::map<std::string, std::string> env = w.crossref.env();
  env["CARREL_CROSSREF_LOOKUP"] = "1";
  env["CARREL_AI_MODE"] = "proxy";
  env["CARREL_PROXY_URL"] = w.ai.base_url();
  env["CARREL_PROXY_TOKEN"] = "bench-token";
  env["CARREL_MODEL_CACHE_DIR"] = (w.dir.path() / "models").string();
  env["HF_HUB_OFFLINE"] = "1";
  auto backend = std::make_unique<BackendProcess>(dir.path(), env);
  auto client = backend->client();
  client->set_read_timeout(120, 0);
  // A first import loads the embedding model in the service; its answer is ignored, and the long
  // timeout covers that load.
  client->Post("/references/import", httplib::UploadFormDataItems{{"file", w.pdf, "warm.pdf", "application/pdf"}});
  return backend;
}

void BM_WholeImportOverHttp(benchmark::State& state) {
  World& w = world();
  // A separate folder, so the service's database is apart from the one the stage benchmarks write.
  TempDir dir;
  auto backend = bench_backend(w, dir);
  auto client = backend->client();
  client->set_read_timeout(120, 0);
  for (auto _ : state) {
    auto res =
        client->Post("/references/import", httplib::UploadFormDataItems{{"file", w.pdf, "a.pdf", "application/pdf"}});
    if (!res || res->status != 200) state.SkipWithError("import failed");
  }
}

void BM_BatchOf50(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    // A new folder and service each iteration, so the 50 imports start from an empty library;
    // start-up and the warm-up import happen before the clock starts.
    TempDir dir;
    auto backend = bench_backend(w, dir);
    const auto start = std::chrono::steady_clock::now();
    std::atomic<int> next{0}, failed{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < 3; ++t) {
      senders.emplace_back([&] {
        auto client = backend->client();
        client->set_read_timeout(300, 0);
        // The atomic counter hands each index from 0 to 49 to exactly one of the three senders; a
        // sender stops at the first index past 49.
        for (int i = next++; i < 50; i = next++) {
          // The number in the title makes each of the 50 PDFs different from the others.
          const std::string pdf = make_pdf(article_layout(kTitle + " " + std::to_string(i), kPages));
          auto res = client->Post("/references/import",
                                  httplib::UploadFormDataItems{{"file", pdf, "b.pdf", "application/pdf"}});
          if (!res || res->status != 200) ++failed;
        }
      });
    }
    for (auto& s : senders) s.join();
    const double imported = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (failed) state.SkipWithError("an import failed");
    // Polls every 50 ms until no chunk is left without windows; the embedded time is counted from
    // the same start as the imported time.
    while (query_scalar(dir.path() / "data" / "carrel.db", "SELECT COUNT(*) FROM chunks WHERE window_count = 0") > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    state.counters["all_imported_s"] = imported;
    state.counters["all_embedded_s"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
}

BENCHMARK(BM_Extraction)->Unit(benchmark::kMillisecond);
// Real time for every benchmark whose work waits on another process, a server or background
// threads, since CPU time of this thread would miss it.
BENCHMARK(BM_MutoolDrawText)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Card)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Enrichment)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Chunking)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmbeddingChunks)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EmbeddingWindows)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Writes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WholeImportOverHttp)->Unit(benchmark::kMillisecond)->UseRealTime();
// One iteration, because each builds a service and sends 50 imports.
BENCHMARK(BM_BatchOf50)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace
}  // namespace carrel::testing

// Supplies main, which runs every benchmark registered above.
BENCHMARK_MAIN();
