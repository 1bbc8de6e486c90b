// The HTTP application "Carrel API": the route table, the error body and status codes, request
// validation, cross-origin rules, the loopback guards (Host and Origin checks) and the worker pool.
// Endpoint groups live in their own files (api_library, api_import, api_search, api_citation,
// api_export) and add their routes through register_*_routes.
//
// Handlers signal failures by throwing: ApiError gives its status and `detail`, ValidationError a
// 422 with one entry per problem, anything else the generic 500 answer. Handlers run on the
// server's worker threads and must be thread-safe.
#pragma once

#include <httplib.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "reference_json.hpp"
#include "repository.hpp"

namespace carrel {
struct ImportContext;
struct ImportError;
}  // namespace carrel

namespace carrel::api {

using Json = nlohmann::ordered_json;

inline constexpr const char* kTitle = "Carrel API";
inline constexpr const char* kVersion = CARREL_VERSION;  // the project's version, from CMake

// An answer with `status` and the body {"detail": detail}.
struct ApiError : std::runtime_error {
  ApiError(int status, const std::string& detail);
  int status;
  Json detail;
};

// One problem of a 422 answer: where ("body", "query" or "path"), the field, and a message.
struct Problem {
  std::string where;
  std::string field;
  std::string message;
  std::string type;
  Json input;  // the offending value, or null when the field was missing
};

struct ValidationError : std::runtime_error {
  explicit ValidationError(std::vector<Problem> problems);
  std::vector<Problem> problems;
};

// One request being served. `params` holds the route pattern's captured path segments. `content`
// reads the body as it arrives, on routes added with Routes::upload only (their body is not read
// beforehand); it is null elsewhere.
struct Call {
  const httplib::Request& request;
  httplib::Response& response;
  std::vector<std::string> params;
  const httplib::ContentReader* content = nullptr;

  // Whether the client has closed its connection (long work may stop then: no one will read it).
  bool client_gone() const { return request.is_connection_closed(); }
};
using Handler = std::function<void(Call&)>;

// Limits of JSON bodies: their size (the full text of an article may be sent for extraction;
// every other request is small) and how deep arrays and objects nest.
inline constexpr std::size_t kJsonBodyLimit = 1u << 20;
inline constexpr std::size_t kFullTextBodyLimit = 64u << 20;
inline constexpr std::size_t kJsonDepthLimit = 64;
// What an upload may carry beyond its PDF: the form's boundaries, part headers and small fields.
inline constexpr std::size_t kUploadFramingBytes = 64u << 10;

// Method-aware route table. Of the routes of the request's method whose pattern matches its path,
// the one with the most plain-text path segments serves it ("/references/ids" before
// "/references/([^/]+)", whichever was added first; among equals, the first added). A path that
// matches no pattern answers 404 "Not Found"; a path that matches only under other methods
// answers 405 "Method Not Allowed" with an Allow header.
// Each route has a body limit, which a request's Content-Length is held to before its body is read.
class Routes {
 public:
  // `pattern` is a regular expression over the whole path; groups become Call::params.
  void add(const std::string& method, const std::string& pattern, Handler handler,
           std::size_t body_limit = kJsonBodyLimit);
  void get(const std::string& pattern, Handler h) { add("GET", pattern, std::move(h)); }
  void post(const std::string& pattern, Handler h, std::size_t body_limit = kJsonBodyLimit) {
    add("POST", pattern, std::move(h), body_limit);
  }
  void del(const std::string& pattern, Handler h) { add("DELETE", pattern, std::move(h)); }
  void patch(const std::string& pattern, Handler h) { add("PATCH", pattern, std::move(h)); }
  void put(const std::string& pattern, Handler h) { add("PUT", pattern, std::move(h)); }
  // A POST route that reads its (possibly very large) body itself, through Call::content; its
  // limit is the configured upload limit.
  void upload(const std::string& pattern, Handler h);

  // The patterns of the routes added with upload().
  std::vector<std::string> upload_patterns() const;
  // Whether the request goes to a route added with upload().
  bool is_upload(const httplib::Request& request) const;
  // The body limit of the route the request goes to (kJsonBodyLimit when none matches). An
  // upload's is the PDF limit and room for the form's framing around the file.
  std::size_t body_limit(const httplib::Request& request) const;

  void dispatch(const httplib::Request& request, httplib::Response& response,
                const httplib::ContentReader* content = nullptr) const;

 private:
  struct Route {
    std::string method;
    std::regex pattern;
    Handler handler;
    std::string upload_pattern;  // the pattern's text, for routes added with upload()
    std::size_t body_limit = kJsonBodyLimit;
    int literal_segments = 0;  // path segments of the pattern that are plain text
  };
  // The route of that method (GET also serving HEAD) that serves the request's path (see above),
  // with the match when `match` is given.
  const Route* find(const httplib::Request& request, std::smatch* match = nullptr) const;
  std::vector<Route> routes_;
};

// Writes `body` as UTF-8 JSON (non-ASCII unescaped; invalid UTF-8 replaced).
void send_json(httplib::Response& response, const Json& body, int status = 200);

// The answer to an import's own failure with its message: 404 for a missing file, 413 for a PDF
// too large (bytes, pages or text), 422 for one whose text takes too long to read, else 400.
ApiError import_error_answer(const ImportError& error);

// Runs work that asks the model (and may import), answering its failures the same way everywhere:
// ApiError, ValidationError and ModelCallStopped (the client went away) pass as they are; a model
// that is not set up (AIClientConfigurationError) answers 503 and a model reply that cannot be
// used (AIClientResponseError) 502, both with their message; ImportError as import_error_answer says;
// anything else `status` with `prefix` before its message (for a file error, only its reason: the
// paths of the library are not shown).
void with_failure_answers(const std::function<void()>& work, int status, const std::string& prefix);

// Reads a JSON object body. Another content type answers 415; a body larger than `max_bytes`
// answers 413; a body that is not JSON, nests deeper than kJsonDepthLimit, or is not an object
// answers 422.
Json read_json_body(const httplib::Request& request, std::size_t max_bytes = kJsonBodyLimit);

// Reads the fields of a JSON request record, collecting every problem; finish() throws one
// ValidationError naming them all. Fields the record does not declare are ignored.
class BodyReader {
 public:
  explicit BodyReader(const Json& body) : body_(body) {}
  // A required text of at least `min_length` code points.
  std::string required_text(const std::string& field, std::size_t min_length = 0);
  // An optional text: absent or null gives nullopt.
  std::optional<std::string> optional_text(const std::string& field);
  // An integer (integral JSON numbers only) within [min, max]; absent gives `fallback`.
  long long integer(const std::string& field, long long fallback, long long min, long long max);
  // An object or null; absent gives null.
  Json object_or_null(const std::string& field);
  // An array (absent gives an empty array); each element is checked by the caller.
  Json array(const std::string& field);
  void problem(const std::string& field, const std::string& message, const std::string& type, const Json& input);
  void finish() const;

 private:
  const Json& body_;
  std::vector<Problem> problems_;
};

// Query parameters: absent gives nullopt. An integer that does not parse records a problem.
std::optional<std::string> query_text(const httplib::Request& request, const std::string& name);
std::optional<long long> query_integer(const httplib::Request& request, const std::string& name,
                                       std::vector<Problem>& problems);

// The application: fixes the service's paths and prepares the database when constructed (throws
// on failure), then serves.
// The HTTP service over the open library (open_library, in the program's start); its imports and
// card requests work with `imports`.
class App {
 public:
  explicit App(const ImportContext& imports);
  ~App();
  // Binds and serves until the process ends. Throws when the address cannot be bound.
  void serve(const std::string& host, int port);

 private:
  std::unique_ptr<httplib::Server> server_;
  Routes routes_;
};

// The record plus `fulltext_preview` (the first 2500 code points of its full-text file, or empty
// text when the file cannot be read), `edited_fields` (the card fields the user corrected) and
// `duplicates` (the strongest kShownDuplicates likely duplicates: [{"id", "title", "reason"}], see
// strongest_duplicates) and `duplicates_more` (how many more there are).
Json reference_detail_json(const ReferenceRecord& record);
std::string fulltext_preview(const std::string& fulltext_path);

// What GET /references asks for: the six list filters and `q` (blank counts as absent), the order
// (absent unless `sort` or `order` is given) and the window (`limit` 1..kListLimitMax, `offset`).
// Values that do not parse or fit answer 422 naming each.
inline constexpr long long kListLimitMax = 1000;
struct ListQuery {
  ReferenceFilters filters;
  std::optional<ListOrder> order;
  ListWindow window;
};
ListQuery read_list_query(const httplib::Request& request);
// The list GET /references answers. With a text query: its keyword matches, then the references
// that match by meaning only (in their rank order) — or all of them in the order asked for.
ReferencePage reference_list(const ListQuery& query);

// The `filters` object of a search or chat body (anything else imposes nothing): author, tag (or
// keyword when tag is empty) and study_type as text (numbers as their text, trimmed, blank is
// absent); year, year_min and year_max as whole numbers (integers, decimals cut toward zero, text
// of an integer; anything else is absent). Unknown keys are ignored.
ReferenceFilters search_filters_from_json(const nlohmann::json& filters);

// Adds to the keyword matches of a list text query `q` the semantic reference matches that are
// not among them (api_search); none when the embedding model cannot run.
void append_semantic_matches(std::vector<ReferenceRecord>& keyword_matches, const std::string& q,
                             const ReferenceFilters& filters);

// The health object's `embedding_download`: {"file", "received", "total"} for the model file
// being downloaded (total null when the hub announced no size), or null when none is (api_health).
Json embedding_download_json();
// The health object's `recognition`: [{"file", "done", "total"}] for each import whose pages are
// being recognised, oldest first (api_health).
Json recognition_json();

// Endpoint groups.
// Before the library group: its /references/{id} would take /references/export.
void register_export_routes(Routes& routes);        // /references/export, /references/bibliography
void register_library_routes(Routes& routes);       // /health, /references, /index
void register_search_routes(Routes& routes);        // /search/semantic, /chat
void register_citation_routes(Routes& routes);      // /references/{id}/apa
void register_correction_routes(Routes& routes);    // PATCH /references/{id}
void register_settings_routes(Routes& routes);      // /settings
void register_pdf_routes(Routes& routes);           // /references/{id}/pdf
void register_library_file_routes(Routes& routes);  // /library/read
// /parse, /extract, /references/import*
void register_import_routes(Routes& routes, const ImportContext& imports);

}  // namespace carrel::api
