// Library endpoints: health, the reference list, detail, delete and the facet index.
#include <fstream>
#include <sstream>

#include "api.hpp"
#include "embeddings.hpp"
#include "repository.hpp"
#include "search_index.hpp"
#include "storage.hpp"
#include "text.hpp"

namespace carrel::api {

// Writes `utf8` as a quoted JSON string appended to `out`. If any multi-byte sequence is invalid,
// everything written by this call is cut back to `mark`. The call then repeats once on the output
// of text::sanitize_utf8.
void append_json_string(std::string& out, std::string_view utf8) {
  // One pass: plain bytes are copied in runs, control characters and quotes escaped, and
  // multi-byte sequences checked; text with an invalid sequence is written again sanitised.
  static const char* hex = "0123456789abcdef";
  std::size_t mark = out.size();
  out += '"';
  std::size_t run = 0;  // start of the pending run of bytes that need no escape
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c >= 0x80) {
      // The sequence length comes from the lead byte alone. A stray continuation byte is checked
      // as a two-byte sequence, so is_valid_utf8 sees and judges it. Near the end, substr clamps,
      // so a cut-off sequence is checked short.
      int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
      if (!text::is_valid_utf8(utf8.substr(i, extra + 1))) {
        out.resize(mark);
        append_json_string(out, text::sanitize_utf8(utf8));
        return;
      }
      // Valid multi-byte sequences are skipped over. They stay in the pending run and are copied
      // unchanged.
      i += extra;
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // The pending run is copied first, so the escape lands in its place in the order of the input.
    out.append(utf8, run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default: out += "\\u00"; out += hex[c >> 4]; out += hex[c & 15];
    }
  }
  out.append(utf8, run, utf8.size() - run);
  out += '"';
}

namespace {

void append_string_list(std::string& out, const std::vector<std::string>& items) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    append_json_string(out, items[i]);
  }
  out += ']';
}

}  // namespace

// The JSON object is written by hand in a fixed key order. Each key literal carries its own
// leading "{" or ",". "year" is written as null when absent.
void append_reference_summary(std::string& out, const ReferenceRecord& r) {
  auto text_field = [&](const char* key, const std::string& value) {
    out += key;
    append_json_string(out, value);
  };
  text_field("{\"id\":", r.id);
  text_field(",\"title\":", r.title);
  out += ",\"authors\":";
  append_string_list(out, r.authors);
  out += ",\"year\":";
  out += r.year ? std::to_string(*r.year) : "null";
  text_field(",\"journal\":", r.journal);
  text_field(",\"doi\":", r.doi);
  text_field(",\"volume\":", r.volume);
  text_field(",\"issue\":", r.issue);
  text_field(",\"pages\":", r.pages);
  text_field(",\"abstract\":", r.abstract);
  out += ",\"keywords\":";
  append_string_list(out, r.keywords);
  text_field(",\"study_type\":", r.study_type);
  text_field(",\"study_type_category\":", r.study_type_category);
  out += ",\"key_findings\":";
  append_string_list(out, r.key_findings);
  text_field(",\"pdf_path\":", r.pdf_path);
  text_field(",\"fulltext_path\":", r.fulltext_path);
  text_field(",\"created_at\":", r.created_at);
  out += ",\"chunks_count\":" + std::to_string(r.chunks_count) + "}";
}

std::string reference_list_body(const std::vector<ReferenceRecord>& records) {
  std::size_t estimate = 2;
  // The estimate is about 400 bytes per record plus its longest text fields, with an eighth more
  // for escapes. Reserving it keeps the single output string from reallocating as records are
  // appended.
  for (const auto& r : records) estimate += 400 + r.title.size() + r.abstract.size() + r.pdf_path.size() * 2;
  std::string out;
  out.reserve(estimate + estimate / 8);
  out += '[';
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i) out += ',';
    append_reference_summary(out, records[i]);
  }
  out += ']';
  return out;
}

// Parsing the hand-written text gives the detail answer the same keys, order and escaping as the
// list body.
Json reference_summary_json(const ReferenceRecord& r) {
  std::string body;
  append_reference_summary(body, r);
  return Json::parse(body);
}

// An empty path, a file that cannot be opened, or a short file each gives what could be read:
// nothing or less.
std::string fulltext_preview(const std::string& fulltext_path) {
  if (fulltext_path.empty()) return {};
  std::ifstream in(fulltext_path, std::ios::binary);
  if (!in) return {};
  // 2500 code points take at most 10,000 bytes.
  std::string head(10000, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  // Only the first 10,000 bytes are read. If that cuts a character in the middle, text::slice is
  // given the partial bytes.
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
  SearchIndexStatus index = search_index_status();
  return Json{
      {"status", "ok"},
      {"service", "carrel"},
      {"version", kVersion},
      {"db_path", database_path().string()},
      {"embedding_model", model.model},
      {"embedding_status", model.status},
      {"embedding_cache_dir", model.cache_dir},
      {"embedding_error", model.error},
      {"embedding_download", embedding_download_json()},
      {"index_status", index.status},
      {"index_progress", Json{{"done", index.done}, {"total", index.total}}},
      {"index_error", index.error},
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
  // Problems from all three year fields are gathered first, so one 422 names every bad value.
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
    // A blank query counts as no query, so no semantic matches are added.
    if (filters.q && text::is_blank(*filters.q)) filters.q.reset();
    std::vector<ReferenceRecord> records = list_references(filters);
    // Semantic matches are added after the repository's list, using the same filters.
    if (filters.q) append_semantic_matches(records, *filters.q, filters);
    c.response.set_content(reference_list_body(records), "application/json");
  });

  routes.get("/references/([^/]+)", [](Call& c) {
    auto record = get_reference(c.params[0]);
    if (!record) throw ApiError(404, "Reference not found.");
    send_json(c.response, reference_detail_json(*record));
  });

  routes.del("/references/([^/]+)", [](Call& c) {
    // The row is deleted first. Files are removed only when a row existed, and their paths come
    // from the deleted record.
    auto record = delete_reference(c.params[0]);
    if (!record) throw ApiError(404, "Reference not found.");
    delete_reference_files(record->pdf_path, record->fulltext_path);
    send_json(c.response, Json{{"status", "deleted"}, {"id", record->id}});
  });

  routes.get("/index", [](Call& c) { send_json(c.response, index_json(get_index())); });
}

}  // namespace carrel::api
