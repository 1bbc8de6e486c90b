// Embedding model fixtures.
#include "model_fixture.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

#include "embedding_catalogue.hpp"
#include "embeddings.hpp"
#include "hub_server.hpp"
#include "model_hub.hpp"
#include "settings.hpp"
#include "test_support.hpp"

namespace carrel::testing {
namespace fs = std::filesystem;

namespace {

// Forks and runs argv[0] by its full path (execv does no PATH search), then waits for the child.
// It throws when fork fails, or when the child is killed by a signal or exits non-zero. A failed
// exec shows up as exit code 127. The message names argv[1], which is the script in this file's
// one caller, and gives the raw wait status (an exit code of 1 appears as 256).
void run_program(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("cannot start " + argv[0]);
  if (pid == 0) {
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(argv[1] + " failed with status " + std::to_string(status));
  }
}

// Throws rather than returning null, so callers can hold the entry by reference.
const ModelDescription& catalogue_entry(const std::string& model) {
  const ModelDescription* entry = find_model(model);
  if (!entry) throw std::runtime_error("no catalogue entry for " + model);
  return *entry;
}

}  // namespace

fs::path write_model_repository(const fs::path& repo_root, const std::string& model,
                                const ModelFixtureOptions& options) {
  const ModelDescription& entry = catalogue_entry(model);
  const fs::path out = repo_root / entry.repository;
  // The tokenizer flag is chosen from the catalogue entry's kind: kBertWordPiece gives
  // "wordpiece", and any other kind gives "xlmr".
  std::vector<std::string> argv = {"/usr/bin/python3",
                                   std::string(CARREL_SOURCE_DIR) + "/backend/tools/make_model_fixture.py",
                                   "--out",
                                   out.string(),
                                   "--tokenizer",
                                   entry.tokenizer == TokenizerKind::kBertWordPiece ? "wordpiece" : "xlmr",
                                   "--dimension",
                                   std::to_string(entry.dimension),
                                   "--graph-file",
                                   entry.graph_file};
  // Any file whose path starts with the graph file's path but is not that file counts as its
  // external data, and only its file name is passed. For example, graph "onnx/model.onnx" with
  // file "onnx/model.onnx_data" adds "--external-data model.onnx_data".
  for (const auto& f : entry.files) {
    if (f.path != entry.graph_file && f.path.rfind(entry.graph_file, 0) == 0) {
      argv.insert(argv.end(), {"--external-data", fs::path(f.path).filename().string()});
    }
  }
  if (options.fp16_output) argv.push_back("--fp16-output");
  if (!options.token_type_ids) argv.push_back("--no-token-type-ids");
  if (options.twin) argv.push_back("--twin");
  run_program(argv);
  return out;
}

fs::path prepare_model_fixture_cache(const fs::path& cache_dir, const std::string& model,
                                     const ModelFixtureOptions& options) {
  const ModelDescription& entry = catalogue_entry(model);
  // The repositories folder and the hub last only for this call; fetch_hub_files copies from the
  // hub into cache_dir, which keeps the result after both are gone.
  TempDir repositories;
  write_model_repository(repositories.path(), model, options);
  HubServer hub(repositories.path());
  return fetch_hub_files(entry.repository, entry.revision, entry.files, cache_dir, {hub.endpoint(), false});
}

fs::path twin_model_cache_dir() {
  const fs::path cache = fs::temp_directory_path() / "carrel-twin-model-cache";
  const ModelDescription& entry = catalogue_entry(kDefaultModel);
  // The twin is built only when refs/<revision> is missing from the cache, so later runs reuse the
  // slow-to-make twin.
  if (!fs::exists(hub_repository_dir(cache, entry.repository) / "refs" / entry.revision)) {
    prepare_model_fixture_cache(cache, kDefaultModel, {.twin = true});
  }
  return cache;
}

fs::path use_twin_model() {
  const fs::path cache = twin_model_cache_dir();
  // Sets process environment variables, so this affects everything started after it in this
  // process.
  env_set("HF_HUB_OFFLINE", "1");
  env_set("CARREL_EMBEDDING_MODEL", kDefaultModel);
  env_set("CARREL_MODEL_CACHE_DIR", cache.string());
  return cache;
}

}  // namespace carrel::testing
