// The health object's report of work running in the background: the model download and the text
// recognition of imports.
#include "api.hpp"
#include "json_values.hpp"
#include "model_hub.hpp"
#include "recognition_progress.hpp"

namespace carrel::api {

Json embedding_download_json() {
  std::optional<DownloadProgress> download = current_model_download();
  if (!download) return nullptr;
  return Json{{"file", download->file}, {"received", download->received}, {"total", json_or_null(download->total)}};
}

Json recognition_json() {
  Json out = Json::array();
  for (const RecognitionProgress& p : recognition_progress())
    out.push_back(Json{{"file", p.file}, {"done", p.done}, {"total", p.total}});
  return out;
}

}  // namespace carrel::api
