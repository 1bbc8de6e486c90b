// The health object's report of work running in the background: the model download.
#include "api.hpp"
#include "json_values.hpp"
#include "model_hub.hpp"

namespace carrel::api {

Json embedding_download_json() {
  std::optional<DownloadProgress> download = current_model_download();
  if (!download) return nullptr;
  return Json{{"file", download->file}, {"received", download->received}, {"total", json_or_null(download->total)}};
}

}  // namespace carrel::api
