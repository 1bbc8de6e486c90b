// Model files from the model hub, kept in a local cache laid out as the hub's own tools lay it
// out ({cache}/models--{org}--{name}/blobs, snapshots/{commit}, refs/{revision}), so that other
// tools can share it.
//
// A complete cached snapshot is used without any network access. Otherwise (unless offline) each
// missing file is fetched from the hub endpoint over HTTP: resumed with a Range
// request when an earlier attempt left part of it, written under a temporary name and renamed
// when complete, so a half-downloaded file never counts as present. Progress goes to the sidecar
// log and to a process-wide record that any thread may read. Thread-safety: callers serialise
// fetches of one repository (the model lock does).
// Failures throw EmbeddingError naming the host, the file and the HTTP status or transfer error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "embedding_catalogue.hpp"

namespace carrel {

// {cache_dir}/models--{org}--{name}
std::filesystem::path hub_repository_dir(const std::filesystem::path& cache_dir, const std::string& repository);

struct HubSource {
  std::string endpoint;  // e.g. "https://huggingface.co", no trailing "/"
  bool offline = false;  // never touch the network
};
// HF_ENDPOINT and HF_HUB_OFFLINE as now set.
HubSource configured_hub_source();

// The snapshot folder holding every required file of `files` (optional files where the hub has
// them), fetching whatever the cache lacks.
std::filesystem::path fetch_hub_files(const std::string& repository, const std::string& revision,
                                      const std::vector<HubFile>& files, const std::filesystem::path& cache_dir,
                                      const HubSource& source);

// One model file on its way from the hub.
struct DownloadProgress {
  std::string file;                     // path in the repository, e.g. "onnx/model.onnx"
  std::uintmax_t received = 0;          // bytes on disk so far, a resumed part included
  std::optional<std::uintmax_t> total;  // the whole file's size, when the hub announced it
};

// The file being downloaded now, or nullopt when no download runs (it is cleared as soon as a
// download ends, whether it succeeded or failed). Safe to call from any thread.
std::optional<DownloadProgress> current_model_download();

}  // namespace carrel
