// Service figures: process start to the first 200 of GET /health, and GET /references (whole,
// filtered, by keyword, and one page of 100 in several orders), GET /references/ids (a range over
// the whole list) and GET /index on a store of 10,000 references, all over real HTTP against the
// real program, and the making of the list's sort keys for 10,000 rows written by another program.
// Each answer's size is printed beside its time.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <random>
#include <thread>

#include "api.hpp"
#include "data_dir.hpp"
#include "repository.hpp"
#include "runtime.hpp"
#include "test_support.hpp"

using carrel::testing::BackendProcess;
using carrel::testing::TempDir;

namespace {

// Fills the store in one transaction (the service's own path commits once per reference).
void fill_store(const std::filesystem::path& data_dir, int count) {
  carrel::set_data_directory(data_dir);
  carrel::init_db();
  sqlite3* db = nullptr;
  sqlite3_open(carrel::database_path().c_str(), &db);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, R"(INSERT INTO "references" (id, title, authors, year, journal, abstract, keywords,
      study_type, study_type_category, key_findings, pdf_path, fulltext_path, created_at)
      VALUES (?, ?, ?, ?, 'Journal of Tests', ?, ?, 'cohort', ?, '["finding one", "finding two"]', '/p', '/t', ?))",
                     -1, &stmt, nullptr);
  std::mt19937 rng(7);
  const char* categories[] = {"rct", "cohort", "meta_analysis", "other", "case_report"};
  for (int i = 0; i < count; ++i) {
    std::string id = std::to_string(1000000 + i);
    std::string title = "Outcomes of treatment " + std::to_string(rng() % 5000) + " in adults";
    std::string authors =
        "[\"Author " + std::to_string(rng() % 800) + "\", \"Author " + std::to_string(rng() % 800) + "\"]";
    std::string keywords = "[\"kw" + std::to_string(rng() % 300) + "\", \"kw" + std::to_string(rng() % 300) + "\"]";
    std::string abstract(600, 'a');
    char created[32];
    std::snprintf(created, sizeof created, "2024-%02d-%02dT%02d:%02d:00+00:00", 1 + i % 12, 1 + i % 28, i % 24, i % 60);
    sqlite3_bind_text(stmt, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, title.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 3, authors.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(stmt, 4, 1990 + static_cast<int>(rng() % 35));
    sqlite3_bind_text(stmt, 5, abstract.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 6, keywords.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 7, categories[i % 5], -1, SQLITE_STATIC);
    sqlite3_bind_text(stmt, 8, created, -1, SQLITE_TRANSIENT);
    sqlite3_step(stmt);
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

void BM_StartToFirstHealth(benchmark::State& state) {
  TempDir dir;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    BackendProcess backend(dir.path(), {}, false);
    httplib::Client client("127.0.0.1", backend.port());
    client.set_connection_timeout(0, 100000);
    while (true) {
      auto res = client.Get("/health");
      if (res && res->status == 200) break;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}
BENCHMARK(BM_StartToFirstHealth)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

struct LargeStore {
  TempDir dir;
  std::unique_ptr<BackendProcess> backend;
  LargeStore() {
    carrel::tune_memory_allocator();  // as the service does at start
    fill_store(dir.path() / "data", 10000);
    backend = std::make_unique<BackendProcess>(dir.path());
  }
};

LargeStore& large_store() {
  static LargeStore store;
  return store;
}

// The service's own share of a list answer, in process: the store read and the JSON text.
void BM_ListInProcess(benchmark::State& state) {
  large_store();
  for (auto _ : state) {
    std::string body = carrel::reference_list_body(carrel::list_references());
    benchmark::DoNotOptimize(body.size());
  }
}

void BM_IndexInProcess(benchmark::State& state) {
  large_store();
  for (auto _ : state) benchmark::DoNotOptimize(carrel::library_facets().authors.size());
}

void get_path(benchmark::State& state, const char* path) {
  auto client = large_store().backend->client();
  for (auto _ : state) {
    auto res = client->Get(path);
    if (!res || res->status != 200) state.SkipWithError("request failed");
    benchmark::DoNotOptimize(res->body.size());
    state.counters["body_kB"] = static_cast<double>(res->body.size()) / 1000;
  }
}
// Sort keys for every row, as after another program wrote them all: made before the next list.
void BM_SortKeysOfNewRows(benchmark::State& state) {
  large_store();
  for (auto _ : state) {
    state.PauseTiming();
    sqlite3* db = nullptr;
    sqlite3_open(carrel::database_path().c_str(), &db);
    sqlite3_busy_timeout(db, 5000);  // the running service may be writing
    sqlite3_exec(db, R"(UPDATE "references" SET sort_title = NULL, sort_first_author = NULL)", nullptr, nullptr,
                 nullptr);
    sqlite3_close(db);
    state.ResumeTiming();
    benchmark::DoNotOptimize(carrel::list_references_page({}, {carrel::ReferenceSort::title, false}, {1, 0}).total);
  }
}

BENCHMARK(BM_ListInProcess)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_SortKeysOfNewRows)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_IndexInProcess)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK_CAPTURE(get_path, references_10k, "/references")->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK_CAPTURE(get_path, references_filtered_10k, "/references?year_min=2000&study_type=rct")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);
BENCHMARK_CAPTURE(get_path, references_keyword_10k, "/references?q=treatment%2012")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);
BENCHMARK_CAPTURE(get_path, references_page_10k, "/references?limit=100&offset=5000")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);
BENCHMARK_CAPTURE(get_path, references_page_by_title_10k, "/references?limit=100&offset=5000&sort=title")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);
BENCHMARK_CAPTURE(get_path, references_page_by_first_author_10k, "/references?limit=100&offset=5000&sort=first_author")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);
BENCHMARK_CAPTURE(get_path, reference_ids_range_10k, "/references/ids?sort=first_author&from=1000000&to=1009999")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);
BENCHMARK_CAPTURE(get_path, index_10k, "/index")->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
