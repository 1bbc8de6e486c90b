// The library opened at start and the background work started beside the server.
#include "library_start.hpp"

#include <filesystem>
#include <memory>
#include <string>

#include "ai_client.hpp"
#include "card_completion.hpp"
#include "crossref_source.hpp"
#include "data_dir.hpp"
#include "duplicates.hpp"
#include "embeddings.hpp"
#include "log.hpp"
#include "notice_checks.hpp"
#include "page_maps.hpp"
#include "repository.hpp"
#include "search_index.hpp"
#include "settings.hpp"
#include "storage.hpp"

namespace carrel {

// The client getter itself is stored, not a client, so each use calls get_ai_client. The builder
// callback ignores the reference id it receives.
ImportContext program_import_context() {
  return ImportContext{
      .model_client = get_ai_client,
      .metadata_sources = {std::make_shared<const CrossrefSource>()},
      .chunks_committed = [](const std::string&) { wake_search_index_builder(); },
  };
}

void open_library() {
  auto data_dir = settings::data_dir();
  // CARREL_DATA_DIR, when set, takes precedence over the program's default folder.
  set_data_directory(data_dir ? std::filesystem::path(*data_dir) : program_data_directory_default());
  make_library_private();
  // The folders are made private before init_db opens the database.
  init_db();
  // Each leftover path that was removed is logged on its own line.
  for (const std::string& path : remove_import_leftovers())
    sidecar_log("removed what an interrupted import left: " + path);
}

void start_background_work(const ImportContext& imports) {
  start_embedding_warmup();
  start_search_index();
  start_file_hash_backfill(sidecar_log);
  start_page_map_backfill(sidecar_log);
  start_notice_checks(sidecar_log);
  start_card_completion(imports, sidecar_log);
}

}  // namespace carrel
