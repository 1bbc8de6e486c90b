// Library endpoints: health, the reference list, detail, delete and the facet index.
#include <fstream>
#include <sstream>

#include "api.hpp"
#include "embeddings.hpp"
#include "repository.hpp"
#include "storage.hpp"
#include "text.hpp"

namespace carrel::api {

Json reference_summary_json(const ReferenceRecord& r) {
  return Json{
      {"id", r.id},
      {"title", r.title},
      {"authors", r.authors},
      {"year", r.year ? Json(*r.year) : Json(nullptr)},
      {"journal", r.journal},
      {"doi", r.doi},
      {"volume", r.volume},
      {"issue", r.issue},
      {"pages", r.pages},
      {"abstract", r.abstract},
      {"keywords", r.keywords},
      {"study_type", r.study_type},
      {"study_type_category", r.study_type_category},
      {"key_findings", r.key_findings},
      {"pdf_path", r.pdf_path},
      {"fulltext_path", r.fulltext_path},
      {"created_at", r.created_at},
      {"chunks_count", r.chunks_count},
  };
}

std::string fulltext_preview(const std::string& fulltext_path) {
  if (fulltext_path.empty()) return {};
  std::ifstream in(fulltext_path, std::ios::binary);
  if (!in) return {};
  // 2500 code points take at most 10,000 bytes.
  std::string head(10000, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  return text::slice(head, 0, 2500);
}

Json reference_detail_json(const ReferenceRecord& record) {
  Json out = reference_summary_json(record);
  out["fulltext_preview"] = fulltext_preview(record.fulltext_path);
  return out;
}

namespace {

Json health_json() {
  EmbeddingRuntimeStatus model = embedding_runtime_status();
  return Json{
      {"status", "ok"},
      {"service", "carrel"},
      {"version", kVersion},
      {"db_path", database_path().string()},
      {"embedding_model", model.model},
      {"embedding_status", model.status},
      {"embedding_cache_dir", model.cache_dir},
      {"embedding_error", model.error},
  };
}

Json index_json(const LibraryIndex& index) {
  auto names = [](const std::vector<NameCount>& items) {
    Json out = Json::array();
    for (const auto& i : items) out.push_back(Json{{"name", i.name}, {"count", i.count}});
    return out;
  };
  Json years = Json::array();
  for (const auto& y : index.years) years.push_back(Json{{"year", y.year}, {"count", y.count}});
  return Json{{"authors", names(index.authors)},
              {"years", years},
              {"keywords", names(index.keywords)},
              {"study_types", names(index.study_types)}};
}

}  // namespace

// Reads the list filters of GET /references; a year that is not an integer is a 422.
ReferenceFilters read_reference_filters(const httplib::Request& request) {
  std::vector<Problem> problems;
  ReferenceFilters f;
  f.q = query_text(request, "q");
  f.author = query_text(request, "author");
  f.tag = query_text(request, "tag");
  f.study_type = query_text(request, "study_type");
  f.year = query_integer(request, "year", problems);
  f.year_min = query_integer(request, "year_min", problems);
  f.year_max = query_integer(request, "year_max", problems);
  if (!problems.empty()) throw ValidationError(problems);
  return f;
}

void register_library_routes(Routes& routes) {
  routes.get("/health", [](Call& c) { send_json(c.response, health_json()); });

  routes.get("/references", [](Call& c) {
    ReferenceFilters filters = read_reference_filters(c.request);
    if (filters.q && text::is_blank(*filters.q)) filters.q.reset();
    std::vector<ReferenceRecord> records = list_references(filters);
    if (filters.q) append_semantic_matches(records, *filters.q, filters);
    Json out = Json::array();
    for (const auto& r : records) out.push_back(reference_summary_json(r));
    send_json(c.response, out);
  });

  routes.get("/references/([^/]+)", [](Call& c) {
    auto record = get_reference(c.params[0]);
    if (!record) throw ApiError(404, "Reference not found.");
    send_json(c.response, reference_detail_json(*record));
  });

  routes.del("/references/([^/]+)", [](Call& c) {
    auto record = delete_reference(c.params[0]);
    if (!record) throw ApiError(404, "Reference not found.");
    delete_reference_files(record->pdf_path, record->fulltext_path);
    send_json(c.response, Json{{"status", "deleted"}, {"id", record->id}});
  });

  routes.get("/index", [](Call& c) { send_json(c.response, index_json(get_index())); });
}

}  // namespace carrel::api
