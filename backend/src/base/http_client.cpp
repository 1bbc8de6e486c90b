// HTTP requests on libcurl easy handles.
#include "http_client.hpp"

#include <exception>

#include "curl_handle.hpp"
#include "text.hpp"

namespace carrel {
namespace {

// What a transfer hands libcurl's callbacks.
struct Transfer {
  // These fields point at the locals and arguments of http_request. They stay valid because
  // curl_easy_perform runs the whole transfer, callbacks included, before that function returns.
  CURL* handle = nullptr;
  const HttpRequest* request = nullptr;
  HttpReply* reply = nullptr;
  // Each callback records an exception here and reports failure to libcurl. http_request rethrows
  // it once curl_easy_perform returns.
  std::exception_ptr failure;  // thrown by a callback: it may not cross libcurl, so it waits here
};

// Before any status line has arrived, this returns 0, because curl_easy_getinfo leaves `status` as
// it was.
long response_code(CURL* h) {
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

// The status is read again for each chunk. A body goes to on_body only for a 2xx status; with any
// other status, or with no callback, it is added to reply.body, which is where error pages end up.
size_t receive(char* data, size_t size, size_t count, void* target) noexcept {
  auto& transfer = *static_cast<Transfer*>(target);
  const std::string_view bytes(data, size * count);
  try {
    const long status = response_code(transfer.handle);
    if (transfer.request->on_body && status >= 200 && status < 300)
      transfer.request->on_body(status, bytes);
    else
      transfer.reply->body.append(bytes);
  } catch (...) {
    transfer.failure = std::current_exception();
    // Returning a count other than the size given makes libcurl stop the transfer with a write
    // error. The stored exception then takes precedence over that error in http_request.
    return 0;  // abandons the transfer
  }
  return bytes.size();
}

// libcurl passes one header line at a time, including its line break. The status line and the
// blank line that ends the headers have no colon and are skipped.
size_t receive_header(char* data, size_t size, size_t count, void* target) noexcept {
  auto& transfer = *static_cast<Transfer*>(target);
  try {
    std::string line(data, size * count);
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos)
      transfer.reply->headers.emplace(text::lower(line.substr(0, colon)), text::trim_ascii(line.substr(colon + 1)));
  } catch (...) {
    transfer.failure = std::current_exception();
    return 0;
  }
  return size * count;
}

// libcurl asks this at least once a second while the transfer runs; non-zero abandons it.
int progress(void* target, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
  // This callback is installed only when on_progress is set. It stops at once if another callback
  // has already failed.
  auto& transfer = *static_cast<Transfer*>(target);
  if (transfer.failure) return 1;
  try {
    transfer.request->on_progress();
  } catch (...) {
    transfer.failure = std::current_exception();
    return 1;
  }
  return 0;
}

}  // namespace

HttpReply http_request(const HttpRequest& request) {
  std::unique_ptr<CURL, CurlEasyDeleter> curl;
  try {
    // A failure to create the handle is reported as a transport error that did not time out, like
    // other failures to reach the service.
    curl = make_curl_easy();
  } catch (const std::runtime_error& e) {
    throw HttpTransportError(e.what(), false);
  }
  CURL* h = curl.get();
  HttpReply reply;
  // The failure slot starts empty; a callback fills it only if it throws.
  Transfer transfer{h, &request, &reply, nullptr};
  CurlHeaders headers;
  for (const std::string& line : request.headers) headers.append(line);
  // libcurl writes its detailed message into this buffer, which must stay alive until
  // curl_easy_perform returns. An empty first byte means no message was written.
  char error[CURL_ERROR_SIZE] = "";

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  // Allowing only http and https also for redirects keeps a followed Location header from
  // switching to another protocol.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  // CURLOPT_NOBODY turns the request into a HEAD request.
  if (request.method == HttpMethod::head) curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  if (request.method == HttpMethod::post) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // libcurl does not copy POSTFIELDS, so request.body must stay unchanged during perform.
    // Setting the size explicitly allows bodies that contain zero bytes and empty bodies.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  if (!request.user_agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, request.user_agent.c_str());
  if (request.follow_redirects) {
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  }
  // An empty string asks for every encoding this libcurl build can decode, and the body arrives
  // already decoded.
  if (request.compressed) curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  if (!request.range.empty()) curl_easy_setopt(h, CURLOPT_RANGE, request.range.c_str());
  // A value of 0 means no limit to libcurl, which matches the request's "0: none".
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  if (request.stall_timeout.count() > 0) {
    // Together these fail the transfer when it moves less than 1 byte per second for stall_timeout
    // seconds.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall_timeout.count()));
  }
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, receive);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, receive_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  if (request.on_progress) {
    // Progress callbacks are off by default, so they are enabled only when a callback exists.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
  }

  const CURLcode rc = curl_easy_perform(h);
  // A callback's exception is checked before the return code, so the caller gets the exception the
  // callback threw rather than libcurl's abort or write error.
  if (transfer.failure) std::rethrow_exception(transfer.failure);
  if (rc != CURLE_OK)
    throw HttpTransportError(error[0] ? error : curl_easy_strerror(rc), rc == CURLE_OPERATION_TIMEDOUT);
  // After followed redirects, this is the status of the last response.
  reply.status = response_code(h);
  return reply;
}

}  // namespace carrel
