// The page's built files, compiled into the program as a GResource under /com/velk/carrel/page,
// served to the web view under the origin carrel://localhost. Main thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace carrel {

inline constexpr const char* kPageOrigin = "carrel://localhost";
inline constexpr const char* kPageIndex = "carrel://localhost/index.html";
inline constexpr const char* kDevelopmentPage = "http://127.0.0.1:5173";

// The MIME type served for a file name (module scripts need text/javascript).
std::string mime_type_for(const std::string& path);

// Registers the "carrel" scheme on `context`: paths are looked up in the embedded files, a path
// without an extension falls back to index.html, anything else missing fails with "not found".
void register_page_scheme(WebKitWebContext* context);

}  // namespace carrel
