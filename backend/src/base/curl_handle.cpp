// libcurl set-up and handle owners.
#include "curl_handle.hpp"

#include <mutex>
#include <stdexcept>

namespace carrel {

// std::call_once marks the flag done only when the lambda returns normally, so if curl_global_init
// fails and the lambda throws, the next call runs the set-up again instead of treating the library
// as ready.
void ensure_curl_initialized() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
      throw std::runtime_error("libcurl could not be initialised.");
  });
}

std::unique_ptr<CURL, CurlEasyDeleter> make_curl_easy() {
  ensure_curl_initialized();
  std::unique_ptr<CURL, CurlEasyDeleter> handle(curl_easy_init());
  if (!handle) throw std::runtime_error("libcurl could not create a connection handle.");
  // With CURLOPT_NOSIGNAL, libcurl does not use signals to enforce time-outs, so these handles can
  // run on worker threads.
  curl_easy_setopt(handle.get(), CURLOPT_NOSIGNAL, 1L);
  return handle;
}

void CurlHeaders::append(const std::string& line) {
  // curl_slist_append returns the list's head. That is a new node on the first append and the same
  // head after it. On failure it returns null and leaves the old list intact, still owned by
  // list_.
  curl_slist* grown = curl_slist_append(list_.get(), line.c_str());
  if (!grown) throw std::runtime_error("libcurl could not add a request header.");
  // The old list is released before reset because `grown` is that same list (the same pointer
  // after the first append). Resetting directly would free the nodes that `grown` still uses.
  list_.release();
  list_.reset(grown);
}

}  // namespace carrel
