// Library endpoints: health, the reference list, detail, delete and the facet index.
// GET /references/ids?from=<id>&to=<id>, with the filters and order of GET /references (`limit`
// and `offset` are ignored), answers {"ids": [...]}: the ids of that list from the reference
// `from` to the reference `to`, both included, in the list's order whichever of the two comes
// first. It lets a range be chosen over rows not fetched. An id that is not in the list answers
// 404; a missing `from` or `to` answers 422.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>

#include "api.hpp"
#include "data_dir.hpp"
#include "duplicates.hpp"
#include "embeddings.hpp"
#include "notice_checks.hpp"
#include "page_maps.hpp"
#include "repository.hpp"
#include "search_index.hpp"
#include "storage.hpp"
#include "text.hpp"

namespace carrel::api {

// Serves the library's endpoints: a health report gathered from the embedding, index, page-map and
// notice statuses, the filtered and ordered reference list, the id range between two listed
// references, a reference's detail, its deletion, and the facet index. `read_list_query` turns
// query parameters into a `ListQuery` and collects every invalid value before throwing one
// `ValidationError`. `reference_list` either lets the store page the list or, when a text query is
// given, appends semantic matches to the keyword matches and windows or reorders them.
// `reference_list_ids` runs the same list without its window, so the ids endpoint covers exactly
// the rows the list would show.
std::string fulltext_preview(const std::string& fulltext_path) {
  if (fulltext_path.empty()) return {};
  std::ifstream in(fulltext_path, std::ios::binary);
  if (!in) return {};
  // 2500 code points take at most 10,000 bytes.
  std::string head(10000, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  // `gcount` is the number of bytes actually read, so a file shorter than the buffer leaves no
  // trailing zero bytes.
  head.resize(static_cast<std::size_t>(in.gcount()));
  return text::slice(head, 0, 2500);
}

Json reference_detail_json(const ReferenceRecord& record) {
  Json out = reference_summary_json(record);
  out["fulltext_preview"] = fulltext_preview(record.fulltext_path);
  out["edited_fields"] = record.edited_fields;
  std::vector<Duplicate> all = find_duplicates(record);
  Json duplicates = Json::array();
  for (const Duplicate& d : strongest_duplicates(all)) {
    duplicates.push_back(Json{{"id", d.id}, {"title", d.title}, {"reason", d.reason}});
  }
  out["duplicates"] = duplicates;
  // Counts the duplicates found but not shown; e.g. 5 found and 3 strongest kept gives 2.
  out["duplicates_more"] = all.size() - duplicates.size();
  return out;
}

namespace {

Json health_json() {
  EmbeddingRuntimeStatus model = embedding_runtime_status();
  SearchIndexStatus index = search_index_status();
  PageMapProgress pages = page_map_progress();
  NoticeCheckStatus notices = notice_check_status();
  // The last notice check is null rather than an empty string when none has run yet.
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
      {"page_maps",
       Json{{"status", pages.running ? "building" : "ready"}, {"done", pages.done}, {"total", pages.total}}},
      {"cards_pending", count_pending_cards()},
      {"recognition", recognition_json()},
      {"chunks_total", count_chunks()},
      {"notices", Json{{"status", notices.status},
                       {"due", notices.due},
                       {"checked", notices.checked},
                       {"last_check", notices.last_check.empty() ? Json(nullptr) : Json(notices.last_check)}}},
  };
}

Json index_json(const LibraryFacets& index) {
  // The same shape, {name, count}, serves authors, keywords and study types; years use their own
  // key.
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

namespace {

// One of `names` (the whole query value), recorded as a problem otherwise.
template <class Value>
std::optional<Value> query_choice(const httplib::Request& request, const std::string& name,
                                  const std::vector<std::pair<std::string, Value>>& names,
                                  std::vector<Problem>& problems) {
  auto raw = query_text(request, name);
  if (!raw) return std::nullopt;
  std::string expected;
  // The match is exact and case-sensitive; each miss extends the expected text, so for `sort` the
  // message reads 'added', 'year', 'title' or 'first_author'.
  for (const auto& [text, value] : names) {
    if (*raw == text) return value;
    expected += (expected.empty() ? "'" : names.back().first == text ? " or '" : ", '") + text + "'";
  }
  problems.push_back(Problem{"query", name, "Input should be " + expected, "enum", *raw});
  return std::nullopt;
}

// An optional query integer within [min, max].
std::optional<long long> query_bounded(const httplib::Request& request, const std::string& name, long long min,
                                       long long max, std::vector<Problem>& problems) {
  auto value = query_integer(request, name, problems);
  if (!value) return std::nullopt;
  // An out-of-range value is still returned, but the recorded problem makes `read_list_query`
  // throw before it is used.
  if (*value < min || *value > max) {
    problems.push_back(Problem{"query", name,
                               "Input should be between " + std::to_string(min) + " and " + std::to_string(max),
                               "range", *query_text(request, name)});
  }
  return value;
}

// The window of an ordered list held whole.
ReferencePage slice(std::vector<ReferenceRecord> records, const ListWindow& window) {
  ReferencePage page;
  page.total = static_cast<long long>(records.size());
  // An offset past the end yields an empty page while `total` keeps the full count; e.g. 10
  // records, offset 8, limit 5 gives from 8, to 10, two records.
  auto from = std::min<std::size_t>(records.size(), static_cast<std::size_t>(window.offset));
  auto to = window.limit ? std::min<std::size_t>(records.size(), from + static_cast<std::size_t>(*window.limit))
                         : records.size();
  page.records.assign(std::make_move_iterator(records.begin() + static_cast<std::ptrdiff_t>(from)),
                      std::make_move_iterator(records.begin() + static_cast<std::ptrdiff_t>(to)));
  return page;
}

// The ids of the whole list GET /references answers for `query` (its window left out), in order.
std::vector<std::string> reference_list_ids(ListQuery query) {
  // Without a text query the store lists the ids directly; with one, the window is cleared so the
  // whole keyword-plus-semantic list is built.
  if (!query.filters.q) return list_reference_ids(query.filters, query.order.value_or(ListOrder{}));
  query.window = ListWindow{};
  std::vector<std::string> ids;
  for (const ReferenceRecord& r : reference_list(query).records) ids.push_back(r.id);
  return ids;
}

// The ids of `ids` from `from` to `to`, both included, in their order.
std::vector<std::string> ids_between(const std::vector<std::string>& ids, const std::string& from,
                                     const std::string& to) {
  // `std::find` takes the first occurrence of each id.
  auto a = std::find(ids.begin(), ids.end(), from);
  auto b = std::find(ids.begin(), ids.end(), to);
  // Either id missing from the list answers 404.
  if (a == ids.end() || b == ids.end()) throw ApiError(404, "Reference not in the list.");
  // Swapping lets the range be given backwards; e.g. ids [a, b, c, d] with from d and to b answer
  // b, c, d.
  if (b < a) std::swap(a, b);
  return {a, b + 1};
}

}  // namespace

ReferencePage reference_list(const ListQuery& query) {
  // No text query: the store filters, orders and windows the list itself.
  if (!query.filters.q) return list_references_page(query.filters, query.order.value_or(ListOrder{}), query.window);
  std::vector<ReferenceRecord> records = list_references(query.filters);
  append_semantic_matches(records, *query.filters.q, query.filters);
  // With no explicit order, keyword matches come first and semantic matches follow, and the window
  // is cut in memory.
  if (!query.order) return slice(std::move(records), query.window);
  std::vector<std::string> ids;
  for (const ReferenceRecord& r : records) ids.push_back(r.id);
  // With an explicit order, the store reorders the combined ids and applies the window.
  return references_in_order(ids, *query.order, query.window);
}

ListQuery read_list_query(const httplib::Request& request) {
  std::vector<Problem> problems;
  ListQuery query;
  ReferenceFilters& f = query.filters;
  f.q = query_text(request, "q");
  // A blank query counts as absent, so no semantic search runs.
  if (f.q && text::is_blank(*f.q)) f.q.reset();
  f.author = query_text(request, "author");
  f.tag = query_text(request, "tag");
  f.study_type = query_text(request, "study_type");
  f.year = query_integer(request, "year", problems);
  f.year_min = query_integer(request, "year_min", problems);
  f.year_max = query_integer(request, "year_max", problems);

  query.window.limit = query_bounded(request, "limit", 1, kListLimitMax, problems);
  // A missing offset starts at the first row.
  query.window.offset = query_bounded(request, "offset", 0, std::numeric_limits<int>::max(), problems).value_or(0);
  auto sort = query_choice<ReferenceSort>(request, "sort",
                                          {{"added", ReferenceSort::added},
                                           {"year", ReferenceSort::year},
                                           {"title", ReferenceSort::title},
                                           {"first_author", ReferenceSort::first_author}},
                                          problems);
  auto descending = query_choice<bool>(request, "order", {{"asc", false}, {"desc", true}}, problems);
  // An order is set only when the request names a sort or a direction; otherwise the unordered
  // paths above are taken.
  if (sort || descending) {
    ListOrder order{sort.value_or(ReferenceSort::added), true};
    // Newest first for dates and years, A to Z for names.
    order.descending = descending.value_or(order.sort == ReferenceSort::added || order.sort == ReferenceSort::year);
    query.order = order;
  }
  // All collected problems are answered together rather than one at a time.
  if (!problems.empty()) throw ValidationError(problems);
  return query;
}

void register_library_routes(Routes& routes) {
  routes.get("/health", [](Call& c) { send_json(c.response, health_json()); });

  routes.get("/references", [](Call& c) {
    ReferencePage page = reference_list(read_list_query(c.request));
    // The total is the list's full size, not the page's.
    c.response.set_header("X-Total-Count", std::to_string(page.total));
    c.response.set_content(reference_list_body(page.records), "application/json");
  });

  routes.get("/references/ids", [](Call& c) {
    std::vector<Problem> problems;
    ListQuery query;
    // The list query's problems are merged with a missing `from` or `to`, so one answer reports
    // all of them.
    try {
      query = read_list_query(c.request);
    } catch (const ValidationError& e) {
      problems = e.problems;
    }
    auto from = query_text(c.request, "from");
    auto to = query_text(c.request, "to");
    for (const auto& [name, value] : {std::pair{"from", from}, std::pair{"to", to}})
      if (!value) problems.push_back(Problem{"query", name, "Field required", "missing", nullptr});
    if (!problems.empty()) throw ValidationError(problems);
    // `from` and `to` are present here, since the check above throws whenever either is absent.
    send_json(c.response, Json{{"ids", ids_between(reference_list_ids(query), *from, *to)}});
  });

  routes.get("/references/([^/]+)", [](Call& c) {
    auto record = get_reference(c.params[0]);
    if (!record) throw ApiError(404, "Reference not found.");
    send_json(c.response, reference_detail_json(*record));
  });

  routes.del("/references/([^/]+)", [](Call& c) {
    auto record = delete_reference(c.params[0]);
    if (!record) throw ApiError(404, "Reference not found.");
    // The paths come from the removed record, so the files are deleted only after the record is
    // gone.
    delete_reference_files(record->pdf_path, record->fulltext_path);
    send_json(c.response, Json{{"status", "deleted"}, {"id", record->id}});
  });

  routes.get("/index", [](Call& c) { send_json(c.response, index_json(library_facets())); });
}

}  // namespace carrel::api
