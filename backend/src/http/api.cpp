// The HTTP application frame on cpp-httplib.
#include "api.hpp"

#include <algorithm>
#include <filesystem>
#include <iostream>

#include "ai_client.hpp"
#include "import_pipeline.hpp"
#include "json_values.hpp"
#include "log.hpp"
#include "repository.hpp"
#include "settings.hpp"
#include "text.hpp"
#include "worker_pool.hpp"

namespace carrel::api {

// The detail is kept twice: as the exception's what() text and as a Json value. send_detail writes
// the Json copy under "detail".
ApiError::ApiError(int status, const std::string& detail)
    : std::runtime_error(detail), status(status), detail(detail) {}

// what() is always this fixed text. The per-field problems travel in `problems`, and dispatch
// turns them into the 422 body.
ValidationError::ValidationError(std::vector<Problem> problems)
    : std::runtime_error("request validation failed"), problems(std::move(problems)) {}

// Maps each import failure kind to a status and keeps the import's message. For example, too_large
// gives 413 with the ImportError's own text.
ApiError import_error_answer(const ImportError& error) {
  switch (error.failure) {
    case ImportFailure::not_found:
      return ApiError(404, error.what());
    case ImportFailure::too_large:
      return ApiError(413, error.what());
    case ImportFailure::too_slow:
      return ApiError(422, error.what());
    case ImportFailure::invalid_input:
      break;
  }
  // invalid_input, and any failure value the switch does not name, fall through to 400.
  return ApiError(400, error.what());
}

// The catch clauses are tried in order. ApiError and ValidationError, and ModelCallStopped if it
// derives from std::exception, must stay above the last clause, which would otherwise rewrap them
// as a plain `status` answer with `prefix`.
void with_failure_answers(const std::function<void()>& work, int status, const std::string& prefix) {
  try {
    work();
  } catch (const ApiError&) {
    throw;
  } catch (const ValidationError&) {
    throw;
  } catch (const ModelCallStopped&) {
    throw;
  } catch (const ImportError& e) {
    throw import_error_answer(e);
  } catch (const AIClientConfigurationError& e) {
    throw ApiError(503, e.what());
  } catch (const AIClientResponseError& e) {
    throw ApiError(502, e.what());
  } catch (const std::filesystem::filesystem_error& e) {
    // The library's own paths stay in the log.
    std::cerr << "ERROR:    " << e.what() << "\n";
    // Only the error code's reason goes into the answer, such as "No such file or directory". The
    // what() text, which carries the paths, is written only to stderr.
    throw ApiError(status, prefix + e.code().message());
  } catch (const std::exception& e) {
    throw ApiError(status, prefix + e.what());
  }
}

namespace {

// Builds one entry per problem. loc is [where] or [where, field]: a missing body field "title"
// gives loc ["body", "title"], type "missing" and input null.
Json problems_json(const std::vector<Problem>& problems) {
  Json out = Json::array();
  for (const Problem& p : problems) {
    Json loc = Json::array({p.where});
    if (!p.field.empty()) loc.push_back(p.field);
    out.push_back(Json{{"type", p.type}, {"loc", loc}, {"msg", p.message}, {"input", p.input}});
  }
  return out;
}

void send_detail(httplib::Response& response, int status, const Json& detail) {
  send_json(response, Json{{"detail", detail}}, status);
}

}  // namespace

// The dump is compact (indent -1) with ensure_ascii false, so non-ASCII text is not escaped. The
// replace handler swaps invalid UTF-8 for U+FFFD instead of throwing.
void send_json(httplib::Response& response, const Json& body, int status) {
  response.status = status;
  response.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
}

// ---- Routes ------------------------------------------------------------------------------------

namespace {

// How many of the pattern's path segments are plain text rather than a capture or a pattern.
int literal_segments(const std::string& pattern) {
  // Splits at '/' and counts non-empty segments that contain no regex metacharacter.
  // "/references/ids" gives "", "references", "ids": count 2. "/references/([^/]+)" gives "",
  // "references", "([^", "]+)": count 1, because the '/' inside the brackets splits there too.
  int count = 0;
  std::size_t start = 0;
  while (start < pattern.size()) {
    std::size_t end = std::min(pattern.find('/', start), pattern.size());
    const std::string_view segment(pattern.data() + start, end - start);
    if (!segment.empty() && segment.find_first_of("()[]*+?|\\^$") == std::string_view::npos) ++count;
    // Moving past the slash. When no slash is left, end equals size, start passes the end and the
    // loop stops.
    start = end + 1;
  }
  return count;
}

}  // namespace

void Routes::add(const std::string& method, const std::string& pattern, Handler handler, std::size_t body_limit) {
  // The literal count is computed once here. upload_pattern stays empty for ordinary routes, which
  // is how is_upload and body_limit tell them apart.
  routes_.push_back(Route{method, std::regex(pattern), std::move(handler), {}, body_limit, literal_segments(pattern)});
}

void Routes::upload(const std::string& pattern, Handler handler) {
  // The stored body_limit of 0 is never read, because body_limit() gives upload routes the
  // configured upload limit instead.
  routes_.push_back(Route{"POST", std::regex(pattern), std::move(handler), pattern, 0, literal_segments(pattern)});
}

// Scans every route. GET routes also answer HEAD.
const Routes::Route* Routes::find(const httplib::Request& request, std::smatch* match) const {
  const Route* best = nullptr;
  std::smatch best_match;
  for (const Route& route : routes_) {
    bool head_as_get = request.method == "HEAD" && route.method == "GET";
    if (route.method != request.method && !head_as_get) continue;
    // The "<=" keeps the first added route among equals. It also skips the regex match for routes
    // that could not win anyway.
    if (best && route.literal_segments <= best->literal_segments) continue;
    std::smatch m;
    if (!std::regex_match(request.path, m, route.pattern)) continue;
    best = &route;
    best_match = std::move(m);
  }
  // The winning match is handed out only when the caller asked for it. is_upload and body_limit
  // pass null.
  if (best && match) *match = std::move(best_match);
  return best;
}

// Each call repeats the full scan in find. The pre-routing handler calls this and body_limit, and
// dispatch scans again.
bool Routes::is_upload(const httplib::Request& request) const {
  const Route* route = find(request);
  return route && !route->upload_pattern.empty();
}

std::size_t Routes::body_limit(const httplib::Request& request) const {
  const Route* route = find(request);
  if (!route) return kJsonBodyLimit;
  // With no matching route the JSON limit applies, so a path that will answer 404 is still held to
  // 1 MiB. The upload setting is read again on each call.
  return route->upload_pattern.empty() ? route->body_limit : settings::max_upload_bytes() + kUploadFramingBytes;
}

std::vector<std::string> Routes::upload_patterns() const {
  std::vector<std::string> out;
  for (const Route& route : routes_) {
    if (!route.upload_pattern.empty()) out.push_back(route.upload_pattern);
  }
  return out;
}

void Routes::dispatch(const httplib::Request& request, httplib::Response& response,
                      const httplib::ContentReader* content) const {
  std::smatch match;
  if (const Route* route = find(request, &match)) {
    Call call{request, response, {}, content};
    // Group 0 is the whole path, so params start at group 1. A group that did not take part gives
    // an empty string.
    for (std::size_t i = 1; i < match.size(); ++i) call.params.push_back(match[i].str());
    try {
      route->handler(call);
    } catch (const ApiError& e) {
      send_detail(response, e.status, e.detail);
    } catch (const ValidationError& e) {
      send_detail(response, 422, problems_json(e.problems));
    } catch (const std::exception& e) {
      std::cerr << "ERROR:    " << request.method << " " << request.path << " failed: " << e.what() << "\n";
      response.status = 500;
      response.set_content("Internal Server Error", "text/plain; charset=utf-8");
    }
    return;
  }
  // No route of this method matched, so every route whose pattern matches the path is collected,
  // whatever its method. None means 404, some means 405.
  std::vector<std::string> allowed;
  for (const Route& route : routes_) {
    if (std::regex_match(request.path, route.pattern)) allowed.push_back(route.method);
  }
  if (allowed.empty()) {
    send_detail(response, 404, "Not Found");
    return;
  }
  // std::unique drops only adjacent duplicates, so the sort must come first. Two GET routes on the
  // path would otherwise list GET twice.
  std::sort(allowed.begin(), allowed.end());
  allowed.erase(std::unique(allowed.begin(), allowed.end()), allowed.end());
  std::string allow;
  // Joins with ", ", e.g. "DELETE, GET, PATCH".
  for (const auto& m : allowed) allow += (allow.empty() ? "" : ", ") + m;
  response.set_header("Allow", allow);
  send_detail(response, 405, "Method Not Allowed");
}

// ---- Request bodies ----------------------------------------------------------------------------

namespace {

// The deepest nesting of arrays and objects in JSON text (brackets inside strings do not count).
// Checked before parsing, since copying or writing a value recurses once per level.
std::size_t json_depth(std::string_view text) {
  // Only brackets outside strings count. For {"a":[1,{"b":"]"}]} the depth rises to 1, 2 and 3,
  // and the "]" inside the string is ignored, giving 3.
  std::size_t depth = 0, deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // Skipping the escaped character keeps \" from ending the string.
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

Json read_json_body(const httplib::Request& request, std::size_t max_bytes) {
  // Lower-cases the header, drops parameters after ';' and trims. "Application/JSON;
  // charset=utf-8" becomes "application/json". Types such as application/vnd.x+json are also
  // accepted.
  std::string type = text::lower(request.get_header_value("Content-Type"));
  std::string media = text::trim_ascii(type.substr(0, type.find(';')));
  bool is_json = media == "application/json" ||
                 (media.rfind("application/", 0) == 0 && media.size() > 5 && media.ends_with("+json"));
  if (!is_json) throw ApiError(415, "Content-Type must be application/json.");
  // The size check runs before the depth scan and the parse, so an oversized body is never
  // scanned. The message shows whole MiB, e.g. 1 << 20 gives "1 MiB".
  if (request.body.size() > max_bytes) {
    throw ApiError(413, "Request body is larger than " + std::to_string(max_bytes >> 20) + " MiB.");
  }
  if (json_depth(request.body) > kJsonDepthLimit) {
    throw ValidationError({Problem{"body", "", "JSON nests deeper than " + std::to_string(kJsonDepthLimit) + " levels",
                                   "json_invalid", nullptr}});
  }
  // allow_exceptions is false, so malformed text yields a discarded value instead of an exception.
  Json body = Json::parse(request.body, nullptr, false);
  if (body.is_discarded()) throw ValidationError({Problem{"body", "", "JSON decode error", "json_invalid", nullptr}});
  if (!body.is_object())
    throw ValidationError(
        {Problem{"body", "", "Input should be a valid dictionary or object", "model_attributes_type", body}});
  return body;
}

// Problems are recorded and reading goes on, so one finish() call can report every bad field
// together.
std::string BodyReader::required_text(const std::string& field, std::size_t min_length) {
  auto it = body_.find(field);
  if (it == body_.end()) {
    problem(field, "Field required", "missing", nullptr);
    return {};
  }
  if (!it->is_string()) {
    problem(field, "Input should be a valid string", "string_type", *it);
    return {};
  }
  std::string value = it->get<std::string>();
  if (text::length(value) < min_length) {
    problem(field,
            "String should have at least " + std::to_string(min_length) + " character" + (min_length == 1 ? "" : "s"),
            "string_too_short", *it);
  }
  // A too-short value is still returned. Callers must call finish() before trusting it.
  return value;
}

// A null field counts as absent here. Only other non-string types record a problem.
std::optional<std::string> BodyReader::optional_text(const std::string& field) {
  auto it = body_.find(field);
  if (it == body_.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    problem(field, "Input should be a valid string", "string_type", *it);
    return std::nullopt;
  }
  return it->get<std::string>();
}

// An absent field gives the fallback silently, and a non-integer gives the fallback with a
// problem. An out-of-range value is recorded and still returned: with min 1, 0 gives "greater than
// or equal to 1".
long long BodyReader::integer(const std::string& field, long long fallback, long long min, long long max) {
  auto it = body_.find(field);
  if (it == body_.end()) return fallback;
  auto whole = json_whole_number(*it);
  if (!whole) {
    problem(field, "Input should be a valid integer", "int_type", *it);
    return fallback;
  }
  const long long value = *whole;
  if (value < min) {
    problem(field, "Input should be greater than or equal to " + std::to_string(min), "greater_than_equal", *it);
  } else if (value > max) {
    problem(field, "Input should be less than or equal to " + std::to_string(max), "less_than_equal", *it);
  }
  return value;
}

// Returns a copy of the object, not a reference into the body.
Json BodyReader::object_or_null(const std::string& field) {
  auto it = body_.find(field);
  if (it == body_.end() || it->is_null()) return nullptr;
  if (!it->is_object()) {
    problem(field, "Input should be a valid dictionary", "dict_type", *it);
    return nullptr;
  }
  return *it;
}

// Unlike object_or_null, a present null is not treated as absent: it fails is_array and records
// "list_type".
Json BodyReader::array(const std::string& field) {
  auto it = body_.find(field);
  if (it == body_.end()) return Json::array();
  if (!it->is_array()) {
    problem(field, "Input should be a valid list", "list_type", *it);
    return Json::array();
  }
  return *it;
}

void BodyReader::problem(const std::string& field, const std::string& message, const std::string& type,
                         const Json& input) {
  problems_.push_back(Problem{"body", field, message, type, input});
}

// Does nothing when no problem was recorded. Otherwise it throws all of them in one
// ValidationError.
void BodyReader::finish() const {
  if (!problems_.empty()) throw ValidationError(problems_);
}

// has_param guarantees at least one value, so n - 1 cannot underflow. "?q=a&q=b" gives "b".
std::optional<std::string> query_text(const httplib::Request& request, const std::string& name) {
  if (!request.has_param(name.c_str())) return std::nullopt;
  // With a repeated parameter the last value counts.
  std::size_t n = request.get_param_value_count(name.c_str());
  return request.get_param_value(name.c_str(), n - 1);
}

// Problems go into the caller's list, so several query fields can be checked and reported
// together. Absent and unparsable both return nullopt, and only the problem list tells them apart.
std::optional<long long> query_integer(const httplib::Request& request, const std::string& name,
                                       std::vector<Problem>& problems) {
  auto raw = query_text(request, name);
  if (!raw) return std::nullopt;
  auto value = settings::parse_integer(*raw);
  if (!value) {
    problems.push_back(Problem{"query", name, "Input should be a valid integer, unable to parse string as an integer",
                               "int_parsing", *raw});
  }
  return value;
}

// ---- Loopback guards and cross-origin rules ----------------------------------------------------

namespace {

// Exact, case-sensitive string comparison against the configured list, which is fetched again on
// each call.
bool origin_allowed(const std::string& origin) {
  auto allowed = settings::allowed_origins();
  return std::find(allowed.begin(), allowed.end(), origin) != allowed.end();
}

// Only a loopback name or address with the service's own port may appear in Host, so that a page
// from another site cannot reach the service through a name it re-points at 127.0.0.1.
bool host_allowed(const std::string& host_header, int port, const std::string& bound_host) {
  if (host_header.empty()) return true;  // HTTP/1.0 clients; browsers always send Host
  std::string host = text::lower(host_header);
  std::string suffix = ":" + std::to_string(port);
  if (!host.ends_with(suffix)) return false;
  std::string name = host.substr(0, host.size() - suffix.size());
  return name == "127.0.0.1" || name == "localhost" || name == "[::1]" || name == text::lower(bound_host) ||
         (name.rfind("127.", 0) == 0 && name.find_first_not_of("0123456789.") == std::string::npos);
}

// Header fields past these are answered 431 (the library itself stops reading at
// CPPHTTPLIB_HEADER_MAX_COUNT lines, each at most CPPHTTPLIB_HEADER_MAX_LENGTH bytes).
constexpr std::size_t kHeaderCountLimit = 100;
constexpr std::size_t kHeaderBytesLimit = 64u << 10;

// Counts fields, and sums name and value bytes without separators, against the two limits above.
bool headers_too_large(const httplib::Request& request) {
  if (request.headers.size() > kHeaderCountLimit) return true;
  std::size_t bytes = 0;
  for (const auto& [name, value] : request.headers) bytes += name.size() + value.size();
  return bytes > kHeaderBytesLimit;
}

// A request's text for the access log: control characters and backslashes escaped (the path is
// already percent-decoded, so a "%0A" in it would otherwise start a line of its own).
std::string log_text(std::string_view raw) {
  // A newline becomes "\x0a". Backslashes are escaped too, so a literal "\x0a" in a path cannot
  // pass for an escaped byte.
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(raw.size());
  for (unsigned char c : raw) {
    if (c < 0x20 || c == 0x7f || c == '\\') {
      out += "\\x";
      out += digits[c >> 4];
      out += digits[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Runs after routing. A handler that set its own Access-Control-Allow-Origin keeps it, and a
// missing or unlisted Origin gets no CORS headers.
void add_cors_headers(const httplib::Request& request, httplib::Response& response) {
  std::string origin = request.get_header_value("Origin");
  if (origin.empty() || !origin_allowed(origin)) return;
  if (!response.has_header("Access-Control-Allow-Origin")) {
    response.set_header("Access-Control-Allow-Origin", origin);
    response.set_header("Vary", "Origin");
    // The list's total and an export's file name travel in headers the page reads.
    response.set_header("Access-Control-Expose-Headers", "X-Total-Count, Content-Disposition");
  }
}

}  // namespace

// ---- App ---------------------------------------------------------------------------------------

App::App(const ImportContext& imports) : server_(std::make_unique<httplib::Server>()) {
  // find prefers the most plain-text segments, so registration order only decides between matching
  // patterns with equal counts.
  register_export_routes(routes_);
  register_library_routes(routes_);
  register_import_routes(routes_, imports);
  register_search_routes(routes_);
  register_citation_routes(routes_);
  register_correction_routes(routes_);
  register_settings_routes(routes_);
  register_pdf_routes(routes_);
  register_library_file_routes(routes_);
}

App::~App() = default;

void App::serve(const std::string& host, int port) {
  httplib::Server& svr = *server_;
  // A core of workers for the page's parallel requests, and more whenever slow work (model
  // calls, imports) holds every one of them, so that the health poll is answered at once.
  svr.new_task_queue = [] { return new ElasticWorkerPool(16, 512); };
  svr.set_keep_alive_timeout(2);
  // The library-wide body cap is fixed at start from the upload setting. The per-route limits are
  // checked in the pre-routing handler.
  svr.set_payload_max_length(settings::max_upload_bytes() + kUploadFramingBytes);
  svr.set_read_timeout(60);
  svr.set_write_timeout(60);

  // The checks run in this order, and each one ends the request by returning Handled: header size,
  // Host, Origin, length framing, body size, then the CORS preflight.
  svr.set_pre_routing_handler([this, port, host](const httplib::Request& req, httplib::Response& res) {
    // Ranges are honoured only by the routes that read the Range header themselves (the stored
    // PDF, one range at a time); the library would otherwise cut any answer into any number of
    // them. The request is the server's own object, handed over as const.
    const_cast<httplib::Request&>(req).ranges.clear();
    if (headers_too_large(req)) {
      res.set_header("Connection", "close");
      send_detail(res, 431, "Request header fields too large.");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (!host_allowed(req.get_header_value("Host"), port, host)) {
      send_detail(res, 403, "Host not allowed.");
      return httplib::Server::HandlerResponse::Handled;
    }
    std::string origin = req.get_header_value("Origin");
    // has_header makes a request without Origin, such as one from a non-browser client, pass. An
    // Origin header that is present but unlisted, even an empty one, is refused.
    if (req.has_header("Origin") && !origin_allowed(origin)) {
      send_detail(res, 403, "Origin not allowed.");
      return httplib::Server::HandlerResponse::Handled;
    }
    // A body is held to its route's limit before it is read: only uploads take large ones, and
    // only they may arrive without a length.
    const bool upload = routes_.is_upload(req);
    // A chunked body has no Content-Length to hold to a limit in advance. Only upload routes,
    // which read their body themselves, may use one.
    if (req.has_header("Transfer-Encoding") && !upload) {
      res.set_header("Connection", "close");
      send_detail(res, 411, "A request body needs a Content-Length.");
      return httplib::Server::HandlerResponse::Handled;
    }
    const std::size_t limit = routes_.body_limit(req);
    if (req.get_header_value_u64("Content-Length") > limit) {
      res.set_header("Connection", "close");
      send_detail(
          res, 413,
          upload ? pdf_too_large_message() : "Request body is larger than " + std::to_string(limit >> 20) + " MiB.");
      return httplib::Server::HandlerResponse::Handled;
    }
    // Only preflights, that is OPTIONS requests with Access-Control-Request-Method, are answered
    // here. An unlisted Origin was already refused above, so the echoed origin is listed or empty.
    if (req.method == "OPTIONS" && req.has_header("Access-Control-Request-Method")) {
      res.status = 200;
      res.set_header("Access-Control-Allow-Origin", origin);
      res.set_header("Vary", "Origin");
      res.set_header("Access-Control-Allow-Methods", "DELETE, GET, HEAD, OPTIONS, PATCH, POST, PUT");
      std::string requested = req.get_header_value("Access-Control-Request-Headers");
      if (!requested.empty()) res.set_header("Access-Control-Allow-Headers", requested);
      res.set_header("Access-Control-Max-Age", "600");
      res.set_content("OK", "text/plain; charset=utf-8");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  // Captures `this`, so the App must outlive the server.
  auto dispatch = [this](const httplib::Request& req, httplib::Response& res) { routes_.dispatch(req, res); };
  // Uploads are read by their handlers as they arrive, so that no file is held in memory whole.
  for (const std::string& pattern : routes_.upload_patterns()) {
    // These handlers get a ContentReader, and dispatch passes it on as Call::content so the route
    // reads the body itself.
    svr.Post(pattern, [this](const httplib::Request& req, httplib::Response& res,
                             const httplib::ContentReader& content) { routes_.dispatch(req, res, &content); });
  }
  // A catch-all for each method hands every request to Routes, which does the real matching and
  // the 404 and 405 answers.
  for (const char* pattern : {R"(.*)"}) {
    svr.Get(pattern, dispatch);
    svr.Post(pattern, dispatch);
    svr.Put(pattern, dispatch);
    svr.Patch(pattern, dispatch);
    svr.Delete(pattern, dispatch);
    svr.Options(pattern, dispatch);
  }
  svr.set_post_routing_handler([](const httplib::Request& req, httplib::Response& res) { add_cors_headers(req, res); });
  // dispatch already answers std::exception. This covers whatever else escapes a handler or the
  // library, with the same plain 500.
  svr.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    res.status = 500;
    res.set_content("Internal Server Error", "text/plain; charset=utf-8");
  });
  // Method, path and version come from the client, so each one goes through log_text.
  svr.set_logger([](const httplib::Request& req, const httplib::Response& res) {
    std::cerr << "INFO:     " << req.remote_addr << ":" << req.remote_port << " - \"" << log_text(req.method) << " "
              << log_text(req.path) << " " << log_text(req.version) << "\" " << res.status << "\n";
  });

  // Binding is separate from listening, so a bind failure throws before the start-up line is
  // printed. listen_after_bind then blocks.
  if (!svr.bind_to_port(host, port)) throw std::runtime_error("cannot bind " + host + ":" + std::to_string(port));
  std::cerr << "INFO:     Carrel API " << kVersion << " running on http://" << host << ":" << port << "\n";
  svr.listen_after_bind();
}

}  // namespace carrel::api
