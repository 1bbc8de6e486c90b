// Endpoint group: export and bibliography.
// GET /references/export answers a file download of the references named by `ids` (comma-separated
// or repeated; in the order given unless `sort`/`order` are given), or else of the whole list GET
// /references answers for the same filters and order (`limit` and `offset` are ignored), in the
// `format` asked for (export_formats). POST /references/export answers the same download for the
// same parameters given as a JSON object: texts (numbers also as JSON integers) and `ids` as an
// array of texts, so that a selection of any size fits. POST /references/bibliography {"ids":
// [...]} answers {"text", "html"}: their APA reference list (bibliography). An unknown id answers
// 404.
#include <set>
#include <unordered_map>

#include "api.hpp"
#include "bibliography.hpp"
#include "export_formats.hpp"
#include "text.hpp"

namespace carrel::api {
namespace {

// Adds `id` to `ids` unless it is already there.
void add_id(std::vector<std::string>& ids, std::set<std::string>& seen, const std::string& id) {
  if (seen.insert(id).second) ids.push_back(id);
}

constexpr const char* kTooShort = "List should have at least 1 item after validation, not 0";

// The stored references of `ids` (no repeats), in that order unless `order` is given. An unknown
// id answers 404.
std::vector<ReferenceRecord> references_by_id(const std::vector<std::string>& ids,
                                              const std::optional<ListOrder>& order) {
  std::vector<ReferenceRecord> records = references_in_order(ids, order.value_or(ListOrder{}), ListWindow{}).records;
  if (records.size() != ids.size()) throw ApiError(404, "Reference not found.");
  if (order) return records;
  std::unordered_map<std::string, std::size_t> position;
  for (std::size_t i = 0; i < ids.size(); ++i) position[ids[i]] = i;
  std::vector<ReferenceRecord> out(records.size());
  for (ReferenceRecord& r : records) out[position.at(r.id)] = std::move(r);
  return out;
}

struct ExportRequest {
  ExportFormat format = ExportFormat::bibtex;
  ListQuery list;
  std::optional<std::vector<std::string>> ids;
};

// The list query and the format of `request`'s parameters, adding what is wrong to `problems`.
ExportRequest read_export_params(const httplib::Request& request, std::vector<Problem>& problems) {
  ExportRequest out;
  try {
    out.list = read_list_query(request);
  } catch (const ValidationError& e) {
    problems = e.problems;
  }
  if (auto raw = query_text(request, "format"); !raw) {
    problems.push_back(Problem{"query", "format", "Field required", "missing", nullptr});
  } else if (auto format = export_format_named(*raw)) {
    out.format = *format;
  } else {
    problems.push_back(Problem{"query", "format", "Input should be 'bibtex', 'ris' or 'csl-json'", "enum", *raw});
  }
  return out;
}

ExportRequest read_export_query(const httplib::Request& request) {
  std::vector<Problem> problems;
  ExportRequest out = read_export_params(request, problems);
  if (request.has_param("ids")) {
    std::vector<std::string> ids;
    std::set<std::string> seen;
    for (std::size_t i = 0; i < request.get_param_value_count("ids"); ++i) {
      std::string value = request.get_param_value("ids", i);
      for (std::size_t from = 0; from <= value.size();) {
        std::size_t comma = std::min(value.find(',', from), value.size());
        if (std::string id = text::trim(value.substr(from, comma - from)); !id.empty()) add_id(ids, seen, id);
        from = comma + 1;
      }
    }
    if (ids.empty()) problems.push_back(Problem{"query", "ids", kTooShort, "too_short", *query_text(request, "ids")});
    out.ids = std::move(ids);
  }
  if (!problems.empty()) throw ValidationError(problems);
  return out;
}

// The texts of a body's `ids` array, repeats dropped; an element that is not a text, or an empty
// array, is a problem.
std::vector<std::string> read_body_ids(const Json& body, BodyReader& reader) {
  Json items = reader.array("ids");
  std::vector<std::string> ids;
  std::set<std::string> seen;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].is_string())
      add_id(ids, seen, items[i].get<std::string>());
    else
      reader.problem("ids." + std::to_string(i), "Input should be a valid string", "string_type", items[i]);
  }
  if (items.empty() && body.contains("ids") && body["ids"].is_array())
    reader.problem("ids", kTooShort, "too_short", items);
  return ids;
}

// The body's parameters read as GET /references/export reads its query: each becomes the text of
// a query parameter (null: absent).
ExportRequest read_export_body(const Json& body) {
  BodyReader reader(body);
  httplib::Request params;
  std::set<std::string> wrong_type;
  for (const char* name :
       {"format", "q", "author", "tag", "study_type", "year", "year_min", "year_max", "sort", "order"}) {
    if (!body.contains(name) || body[name].is_null()) continue;
    const Json& value = body[name];
    if (value.is_string())
      params.params.emplace(name, value.get<std::string>());
    else if (value.is_number_integer())
      params.params.emplace(name, value.dump());
    else if (wrong_type.insert(name).second)
      reader.problem(name, "Input should be a valid string", "string_type", value);
  }
  std::vector<Problem> problems;
  ExportRequest out = read_export_params(params, problems);
  for (const Problem& p : problems)
    if (!wrong_type.contains(p.field)) reader.problem(p.field, p.message, p.type, p.input);
  if (body.contains("ids") && !body["ids"].is_null()) out.ids = read_body_ids(body, reader);
  reader.finish();
  return out;
}

std::vector<ReferenceRecord> export_selection(const ExportRequest& request) {
  if (request.ids) return references_by_id(*request.ids, request.list.order);
  ListQuery whole = request.list;
  whole.window = ListWindow{};
  return reference_list(whole).records;
}

// The `ids` of a bibliography request: at least one text, repeats dropped.
std::vector<std::string> read_bibliography_ids(const Json& body) {
  BodyReader reader(body);
  std::vector<std::string> ids = read_body_ids(body, reader);
  if (!body.contains("ids")) reader.problem("ids", "Field required", "missing", nullptr);
  reader.finish();
  return ids;
}

void send_export(Call& c, const ExportRequest& request) {
  ExportedFile file = export_references(request.format, export_selection(request));
  c.response.set_header("Content-Disposition", "attachment; filename=\"" + file.file_name + "\"");
  c.response.set_content(file.body, file.media_type);
}

}  // namespace

void register_export_routes(Routes& routes) {
  routes.get("/references/export", [](Call& c) { send_export(c, read_export_query(c.request)); });
  routes.post("/references/export", [](Call& c) { send_export(c, read_export_body(read_json_body(c.request))); });

  routes.post("/references/bibliography", [](Call& c) {
    std::vector<std::string> ids = read_bibliography_ids(read_json_body(c.request));
    Bibliography bibliography = apa_bibliography(references_by_id(ids, std::nullopt));
    send_json(c.response, Json{{"text", bibliography.text}, {"html", bibliography.html}});
  });
}

}  // namespace carrel::api
