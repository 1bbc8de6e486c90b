// The embedding runtime against fixture models: loading from the hub cache, downloads from a
// loopback hub (resumed, refused, offline), tokenisation limits, pooling, and the model state.
#include "embedding_runtime.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "embeddings.hpp"
#include "hub_server.hpp"
#include "model_fixture.hpp"
#include "model_hub.hpp"
#include "test_support.hpp"

namespace carrel {
namespace {
namespace fs = std::filesystem;
using testing::HubServer;
using testing::ScopedEnv;
using testing::TempDir;

float cosine(const Vector& a, const Vector& b) { return cosine_scores(a, {b}).at(0); }

float norm(const Vector& v) {
  float s = 0;
  for (float x : v) s += x * x;
  return std::sqrt(s);
}

std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const EmbeddingError& e) {
    return e.what();
  }
  return "(no error)";
}

// A fixture repository served by a loopback hub, and an empty cache, with the sidecar log kept
// inside the test's folder.
struct HubFixture {
  TempDir dir;
  ScopedEnv log{"CARREL_SIDECAR_LOG", (dir.path() / "sidecar.log").string()};
  fs::path repositories = dir.path() / "hub";
  fs::path cache = dir.path() / "cache";
  const ModelDescription& entry;
  fs::path repository;
  std::unique_ptr<HubServer> hub;

  explicit HubFixture(const std::string& model = kDefaultModel, testing::ModelFixtureOptions options = {})
      : entry(*find_model(model)),
        repository(testing::write_model_repository(repositories, model, options)),
        hub(std::make_unique<HubServer>(repositories)) {}

  fs::path fetch(bool offline = false) const {
    return fetch_hub_files(entry.repository, entry.revision, entry.files, cache, {hub->endpoint(), offline});
  }
  fs::path repo_cache() const { return hub_repository_dir(cache, entry.repository); }
};

TEST(EmbeddingRuntime, DefaultModelFromFixtureCacheEmbedsMeaningfully) {
  TempDir dir;
  ScopedEnv log("CARREL_SIDECAR_LOG", (dir.path() / "sidecar.log").string());
  ScopedEnv offline("HF_HUB_OFFLINE", "1");
  testing::prepare_model_fixture_cache(dir.path() / "cache");
  auto model = load_embedding_model(kDefaultModel, (dir.path() / "cache").string());

  std::vector<std::string> texts = {
      "randomized controlled trial of aspirin in older adults",
      "a randomized trial of aspirin for older patients",
      "中文医学文献检索与系统评价方法",
      "",
  };
  auto vectors = model->embed(texts);
  ASSERT_EQ(vectors.size(), 4u);
  for (const auto& v : vectors) EXPECT_EQ(v.size(), 384u);
  EXPECT_GT(cosine(vectors[0], vectors[1]), cosine(vectors[0], vectors[2]) + 0.2f);
  EXPECT_EQ(norm(vectors[3]), 0.0f);  // only special tokens, whose fixture vectors are zero

  // Batching (sorted by length, padded per batch) changes nothing: 70 texts of many lengths
  // embedded together equal each embedded alone, in input order.
  std::vector<std::string> many;
  for (int i = 0; i < 70; ++i)
    many.push_back(std::string(static_cast<std::size_t>((i * 37) % 300), 'a' + i % 26) + " trial");
  auto together = model->embed(many);
  for (std::size_t i = 0; i < many.size(); i += 7) {
    auto alone = model->embed({many[i]}).at(0);
    for (std::size_t d = 0; d < alone.size(); ++d) ASSERT_NEAR(together[i][d], alone[d], 1e-5) << i;
  }

  // Truncation to the model's 128 tokens, special tokens included.
  TokenBatch batch = model->tokenize({std::string(5000, 'x') + " end", "short"});
  EXPECT_EQ(batch.columns, 128u);
  EXPECT_EQ(batch.attention_mask[128 + batch.columns - 1], 0);  // the short row is padded
}

TEST(EmbeddingRuntime, CatalogueVariantsPoolAndConvert) {
  TempDir dir;
  ScopedEnv log("CARREL_SIDECAR_LOG", (dir.path() / "sidecar.log").string());
  // Mean + L2 over a float16 graph without token_type_ids; WordPiece tokenizer.
  testing::prepare_model_fixture_cache(dir.path() / "cache", "sentence-transformers/all-MiniLM-L6-v2",
                                       {.fp16_output = true, .token_type_ids = false});
  auto minilm = load_embedding_model("sentence-transformers/all-MiniLM-L6-v2", (dir.path() / "cache").string());
  auto v = minilm->embed({"hello world", "the patients"});
  EXPECT_NEAR(norm(v[0]), 1.0f, 1e-3);
  EXPECT_NEAR(norm(v[1]), 1.0f, 1e-3);

  // Weights in an external data file beside the graph, 1024 dimensions.
  testing::prepare_model_fixture_cache(dir.path() / "cache", "intfloat/multilingual-e5-large");
  auto e5 = load_embedding_model("intfloat/multilingual-e5-large", (dir.path() / "cache").string());
  EXPECT_EQ(e5->embed({"query: hello"}).at(0).size(), 1024u);

  EXPECT_EQ(error_of([&] { load_embedding_model("nobody/nothing", dir.path().string()); }),
            "carrel-embed cannot load unknown model: nobody/nothing");
}

TEST(ModelHub, FirstDownloadLaysOutTheCacheAndLaterLoadsStayOffline) {
  HubFixture f;
  fs::remove(f.repository / "special_tokens_map.json");  // optional: remembered as absent
  fs::path snapshot = f.fetch();
  const fs::path repo = f.repo_cache();
  EXPECT_EQ(snapshot, repo / "snapshots" / HubServer::kCommit);
  EXPECT_EQ(testing::read_file(repo / "refs" / "main"), std::string(HubServer::kCommit) + "\n");
  EXPECT_TRUE(fs::is_symlink(snapshot / "model_optimized.onnx"));
  EXPECT_EQ(testing::read_file(snapshot / "model_optimized.onnx"),
            testing::read_file(f.repository / "model_optimized.onnx"));
  EXPECT_TRUE(fs::exists(repo / ".no_exist" / HubServer::kCommit / "special_tokens_map.json"));
  for (const auto& blob : fs::directory_iterator(repo / "blobs")) {
    EXPECT_EQ(blob.path().extension(), "") << blob.path();
  }

  // A complete cache is used without a single request, even with the hub gone.
  std::size_t before = f.hub->requests().size();
  EXPECT_EQ(f.fetch(), snapshot);
  EXPECT_EQ(f.hub->requests().size(), before);
  f.hub.reset();
  EXPECT_NO_THROW(load_embedding_model(kDefaultModel, f.cache.string()));
}

TEST(ModelHub, BrokenTransferResumesWithARange) {
  HubFixture f;
  f.hub->break_once_after("model_optimized.onnx", 1000);
  std::string message = error_of([&] { f.fetch(); });
  EXPECT_NE(message.find("model_optimized.onnx"), std::string::npos) << message;
  EXPECT_NE(message.find(f.hub->host()), std::string::npos) << message;
  // The part received waits under a temporary name; nothing counts as present.
  std::vector<fs::path> partial;
  for (const auto& e : fs::directory_iterator(f.repo_cache() / "blobs")) partial.push_back(e.path());
  ASSERT_EQ(partial.size(), 1u);
  EXPECT_EQ(partial[0].extension(), ".incomplete");
  EXPECT_EQ(fs::file_size(partial[0]), 1000u);
  EXPECT_FALSE(fs::exists(f.repo_cache() / "refs" / "main"));

  fs::path snapshot = f.fetch();
  EXPECT_EQ(testing::read_file(snapshot / "model_optimized.onnx"),
            testing::read_file(f.repository / "model_optimized.onnx"));
  auto requests = f.hub->requests();
  EXPECT_TRUE(std::any_of(requests.begin(), requests.end(),
                          [](const HubServer::Request& r) { return r.method == "GET" && r.range == "bytes=1000-"; }));
}

// Any thread sees the file being downloaded and how far it has come, a resumed part included;
// nothing once the download has ended, whether it failed or not.
TEST(ModelHub, DownloadInProgressIsReportedUntilItEnds) {
  HubFixture f;
  const std::uintmax_t size = fs::file_size(f.repository / "model_optimized.onnx");
  f.hub->break_once_after("model_optimized.onnx", 1000);
  EXPECT_THROW(f.fetch(), EmbeddingError);
  EXPECT_FALSE(current_model_download());

  f.hub->hold_once_after("model_optimized.onnx", 500);
  auto fetched = std::async(std::launch::async, [&] { return f.fetch(); });
  std::optional<DownloadProgress> seen;
  for (int i = 0; i < 500 && !(seen && seen->file == "model_optimized.onnx" && seen->received == 1500); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    seen = current_model_download();
  }
  f.hub->release();
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->file, "model_optimized.onnx");
  EXPECT_EQ(seen->received, 1500u);
  EXPECT_EQ(seen->total, size);
  EXPECT_NO_THROW(fetched.get());
  EXPECT_FALSE(current_model_download());
}

TEST(ModelHub, RefusalsAndOfflineFailClearly) {
  HubFixture f;
  f.hub->answer_status("tokenizer.json", 404);
  std::string message = error_of([&] { f.fetch(); });
  for (const std::string& part : {std::string("tokenizer.json"), f.hub->host(), std::string("HTTP status 404")}) {
    EXPECT_NE(message.find(part), std::string::npos) << message;
  }
  f.hub->clear_faults();
  f.hub->answer_status("model_optimized.onnx", 500);
  EXPECT_NE(error_of([&] { f.fetch(); }).find("HTTP status 500"), std::string::npos);

  HubFixture empty;
  message = error_of([&] { empty.fetch(/*offline=*/true); });
  EXPECT_NE(message.find("HF_HUB_OFFLINE=1"), std::string::npos) << message;
  EXPECT_TRUE(empty.hub->requests().empty());

  // Nothing listening: the transfer error names the host and the file.
  HubFixture gone;
  std::string host = gone.hub->host();
  gone.hub.reset();
  message = error_of([&] {
    fetch_hub_files(gone.entry.repository, "main", gone.entry.files, gone.cache, {"http://" + host, false});
  });
  EXPECT_NE(message.find(host), std::string::npos) << message;
  EXPECT_NE(message.find("model_optimized.onnx"), std::string::npos) << message;
}

TEST(ModelHub, DamagedCacheFailsWithTheFileNamed) {
  HubFixture f;
  fs::path snapshot = f.fetch();
  // A truncated graph: the load names the file.
  fs::path graph_blob = fs::canonical(snapshot / "model_optimized.onnx");
  fs::resize_file(graph_blob, 100);
  std::string message = error_of([&] { load_embedding_model(kDefaultModel, f.cache.string()); });
  EXPECT_NE(message.find("model_optimized.onnx"), std::string::npos) << message;
  // A damaged tokenizer file: likewise.
  fs::remove(graph_blob);
  f.fetch();
  fs::path tokenizer_blob = fs::canonical(snapshot / "tokenizer.json");
  testing::write_file(tokenizer_blob, "{not json");
  message = error_of([&] { load_embedding_model(kDefaultModel, f.cache.string()); });
  EXPECT_NE(message.find("tokenizer.json"), std::string::npos) << message;
  // A blob gone missing: the snapshot is incomplete, and offline that is an error.
  fs::remove(tokenizer_blob);
  ScopedEnv offline("HF_HUB_OFFLINE", "1");
  EXPECT_NE(error_of([&] { load_embedding_model(kDefaultModel, f.cache.string()); }).find("HF_HUB_OFFLINE"),
            std::string::npos);
}

TEST(ModelState, LoadsOnceReportsErrorsAndRetries) {
  HubFixture f;
  ScopedEnv cache("CARREL_MODEL_CACHE_DIR", f.cache.string());
  ScopedEnv endpoint("HF_ENDPOINT", f.hub->endpoint());
  ScopedEnv model("CARREL_EMBEDDING_MODEL", "nobody/nothing");
  EXPECT_THROW(warm_embedding_model(), EmbeddingError);
  auto status = embedding_runtime_status();
  EXPECT_EQ(status.status, "error");
  EXPECT_EQ(status.error, "carrel-embed cannot load unknown model: nobody/nothing");
  EXPECT_EQ(status.cache_dir, f.cache.string());

  // A failed download leaves "error" with the message; the next use tries again.
  ScopedEnv default_model("CARREL_EMBEDDING_MODEL", std::nullopt);
  f.hub->answer_status("model_optimized.onnx", 404);
  EXPECT_THROW(embed_query("x"), EmbeddingError);
  EXPECT_NE(embedding_runtime_status().error.find("HTTP status 404"), std::string::npos);
  f.hub->clear_faults();

  // Several request threads at once: one load, the same vectors for all.
  std::vector<Vector> results(6);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&, i] { results[i] = embed_query("aspirin trial"); });
  }
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, results[0]);
  status = embedding_runtime_status();
  EXPECT_EQ(status.status, "ready");
  EXPECT_EQ(status.error, "");
  auto passages = embed_passages({"aspirin trial", "other words"});
  EXPECT_EQ(passages[0], results[0]);  // no prefixes for this model

  // Another identifier while running: that model replaces the current one; E5 gets its prefixes.
  const std::string e5 = "intfloat/multilingual-e5-large";
  testing::prepare_model_fixture_cache(f.cache, e5);
  ScopedEnv e5_model("CARREL_EMBEDDING_MODEL", e5);
  auto direct = load_embedding_model(e5, f.cache.string());
  EXPECT_EQ(embed_passages({"aspirin trial"}).at(0), direct->embed({"passage: aspirin trial"}).at(0));
  EXPECT_EQ(embed_query("aspirin trial"), direct->embed({"query: aspirin trial"}).at(0));
  EXPECT_NE(embed_query("aspirin trial"), direct->embed({"aspirin trial"}).at(0));
  EXPECT_EQ(embedding_runtime_status().model, e5);
}

// The real service: warm-up at start per CARREL_PRELOAD_EMBEDDINGS, reported by /health.
TEST(ModelState, ServiceWarmUpAndHealth) {
  TempDir dir;
  testing::prepare_model_fixture_cache(dir.path() / "models");
  auto health = [](const testing::BackendProcess& backend) {
    auto res = backend.client()->Get("/health");
    return res ? nlohmann::json::parse(res->body) : nlohmann::json();
  };
  auto wait_health = [&](const testing::BackendProcess& backend, const char* key, const nlohmann::json& wanted) {
    for (int i = 0; i < 200; ++i) {
      if (health(backend)[key] == wanted) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  };
  const std::map<std::string, std::string> offline = {{"HF_HUB_OFFLINE", "1"}};
  {
    auto env = offline;
    env["CARREL_PRELOAD_EMBEDDINGS"] = " yes ";
    testing::BackendProcess backend(dir.path(), env);
    EXPECT_TRUE(wait_health(backend, "embedding_status", "ready")) << health(backend).dump();
  }
  for (const char* value : {"TRUE", "on"}) {
    auto env = offline;
    env["CARREL_PRELOAD_EMBEDDINGS"] = value;
    testing::BackendProcess backend(dir.path(), env);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(health(backend)["embedding_status"], "not_loaded") << value;
  }
  {
    TempDir empty;
    auto env = offline;
    env["CARREL_PRELOAD_EMBEDDINGS"] = "1";
    testing::BackendProcess backend(empty.path(), env);
    ASSERT_TRUE(wait_health(backend, "embedding_status", "error"));
    EXPECT_NE(health(backend)["embedding_error"].get<std::string>().find("HF_HUB_OFFLINE"), std::string::npos);
  }
  {
    // A first download: health names the file and how far it has come, and null once it is done.
    HubFixture f;
    const std::uintmax_t size = fs::file_size(f.repository / "model_optimized.onnx");
    f.hub->hold_once_after("model_optimized.onnx", 2000);
    testing::BackendProcess backend(f.dir.path(),
                                    {{"HF_ENDPOINT", f.hub->endpoint()}, {"CARREL_PRELOAD_EMBEDDINGS", "1"}});
    const nlohmann::json midway = {{"file", "model_optimized.onnx"}, {"received", 2000}, {"total", size}};
    EXPECT_TRUE(wait_health(backend, "embedding_download", midway)) << health(backend).dump();
    EXPECT_EQ(health(backend)["embedding_status"], "loading");
    f.hub->release();
    ASSERT_TRUE(wait_health(backend, "embedding_status", "ready")) << health(backend).dump();
    EXPECT_TRUE(health(backend)["embedding_download"].is_null());
  }
}

}  // namespace
}  // namespace carrel
