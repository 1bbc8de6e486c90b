// RAII owners for libcurl: the library's one-time global set-up, an easy handle and a header list.
// The HTTP client (http_client.hpp) builds on these. curl_global_init runs once per
// process (thread-safe through std::call_once); an easy handle belongs to one thread at a time.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

namespace carrel {

// Runs curl_global_init once; call before creating the first handle.
void ensure_curl_initialized();

struct CurlEasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlSlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// A fresh easy handle with signals off (safe on worker threads). Throws std::runtime_error when
// libcurl cannot make one.
std::unique_ptr<CURL, CurlEasyDeleter> make_curl_easy();

// A header list; append never fails silently (throws std::runtime_error when out of memory).
class CurlHeaders {
 public:
  void append(const std::string& line);
  curl_slist* get() const { return list_.get(); }

 private:
  std::unique_ptr<curl_slist, CurlSlistDeleter> list_;
};

}  // namespace carrel
