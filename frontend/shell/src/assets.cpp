/*
 * Answers every request for the carrel scheme from files compiled into the program. serve parses
 * the request URI and percent-decodes its path. It looks that path up under the resource root,
 * falls back to index.html for paths without an extension, and finishes the request with the bytes
 * and a content type from mime_type_for. Only requests whose host is localhost are looked up; any
 * other host, or a path containing "/../", ends in a not-found error. register_page_scheme
 * installs serve on a web context and registers the scheme as secure and CORS-enabled.
 */
#include "assets.hpp"

#include <gio/gio.h>

#include <map>

#include "glib_owned.hpp"

namespace carrel {
namespace {

// Prefix for every lookup: a request path "/app.js" becomes the resource
// "/com/velk/carrel/page/app.js".
constexpr const char* kResourceRoot = "/com/velk/carrel/page";

using Bytes = Owned<GBytes, g_bytes_unref>;

// Yields an empty Bytes when no such resource exists; the lookup error is discarded because
// callers only test for null.
Bytes lookup(const std::string& path) {
  std::string resource = std::string(kResourceRoot) + path;
  return Bytes(g_resources_lookup_data(resource.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr));
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  Owned<GUri, g_uri_unref> parsed(g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr));
  // A URI that fails to parse, or has no host, gives an empty host, which is never "localhost" and
  // so ends in not found.
  std::string host = parsed && g_uri_get_host(parsed.get()) ? g_uri_get_host(parsed.get()) : "";
  std::string path;
  if (parsed) {
    // The path is decoded before the checks below, so they see the same text the lookup uses; a
    // failed decode leaves the path empty, which then becomes index.html.
    GFreePtr<> decoded(g_uri_unescape_string(g_uri_get_path(parsed.get()), nullptr));
    path = decoded ? decoded.get() : "";
  }
  if (path.empty() || path == "/") path = "/index.html";

  Bytes bytes = host == "localhost" && path.find("/../") == std::string::npos ? lookup(path) : nullptr;
  std::string served = path;
  // Looks for a dot only after the last slash: "/v1.2/library" counts as having no extension,
  // "/app.js" does.
  bool has_extension = path.find('.', path.rfind('/')) != std::string::npos;
  // A missing extensionless path such as "/library/42" serves index.html so page routes load the
  // app, while a missing "/x.js" still fails; the content type then follows the served file, not
  // the request.
  if (!bytes && host == "localhost" && !has_extension) {
    bytes = lookup("/index.html");
    served = "/index.html";
  }
  if (!bytes) {
    GErrorPtr error(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", uri));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
  webkit_uri_scheme_response_set_content_type(response.get(), mime_type_for(served).c_str());
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

std::string mime_type_for(const std::string& path) {
  static const std::map<std::string, std::string> kTypes{{"html", "text/html; charset=utf-8"},
                                                         {"js", "text/javascript; charset=utf-8"},
                                                         {"mjs", "text/javascript; charset=utf-8"},
                                                         {"css", "text/css; charset=utf-8"},
                                                         {"json", "application/json"},
                                                         {"svg", "image/svg+xml"},
                                                         {"png", "image/png"},
                                                         {"jpg", "image/jpeg"},
                                                         {"jpeg", "image/jpeg"},
                                                         {"gif", "image/gif"},
                                                         {"webp", "image/webp"},
                                                         {"ico", "image/x-icon"},
                                                         {"woff", "font/woff"},
                                                         {"woff2", "font/woff2"},
                                                         {"ttf", "font/ttf"},
                                                         {"otf", "font/otf"},
                                                         {"wasm", "application/wasm"},
                                                         {"txt", "text/plain; charset=utf-8"},
                                                         {"map", "application/json"}};
  std::size_t dot = path.rfind('.');
  // A slash after the last dot means that dot belongs to a folder name, as in "/v1.2/README", so
  // the default type is returned.
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return "application/octet-stream";
  std::string extension = path.substr(dot + 1);
  // Lowercased so "LOGO.PNG" maps to image/png like "logo.png".
  for (auto& c : extension) c = static_cast<char>(g_ascii_tolower(c));
  auto it = kTypes.find(extension);
  return it == kTypes.end() ? "application/octet-stream" : it->second;
}

void register_page_scheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, "carrel", serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "carrel");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "carrel");
}

}  // namespace carrel
