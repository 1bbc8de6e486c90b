// One HTTP request as a client over libcurl: every component that asks a remote service (Crossref,
// the Messages API, the model hub) sends its requests through `http_request`. The request says
// what to send and how long to wait; the reply holds the status, the headers and the body, or the
// body goes piece by piece to a callback as it arrives.
//
// Only http and https are spoken, redirects included. A request that gets no complete reply (no
// connection, a time-out, a transfer cut short) throws HttpTransportError with libcurl's own
// account of what happened; an error status is a reply, never an exception. An exception thrown
// by one of the request's callbacks abandons the transfer and leaves `http_request` as it was
// thrown. Each call makes its own handle: safe to call from several threads at once.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace carrel {

// No complete reply came; what() is libcurl's description, e.g. "Failed to connect to ...".
class HttpTransportError : public std::runtime_error {
 public:
  HttpTransportError(const std::string& detail, bool timed_out) : std::runtime_error(detail), timed_out_(timed_out) {}
  // The request's `timeout` ran out.
  bool timed_out() const { return timed_out_; }

 private:
  bool timed_out_;
};

enum class HttpMethod { get, head, post };

struct HttpRequest {
  HttpMethod method = HttpMethod::get;
  std::string url;
  std::vector<std::string> headers;              // "Name: value" lines
  std::string body;                              // sent with a POST
  std::string user_agent;                        // empty: none
  bool follow_redirects = false;                 // up to 10
  bool compressed = false;                       // ask for any encoding libcurl decodes
  std::string range;                             // a byte range ("1024-"); empty: the whole body
  std::chrono::milliseconds timeout{0};          // for the whole request; 0: none
  std::chrono::milliseconds connect_timeout{0};  // 0: libcurl's own
  std::chrono::seconds stall_timeout{0};         // fails a transfer under 1 byte/s for this long; 0: never
  // The body of a 2xx reply, piece by piece, with its status; when unset it is kept in the reply.
  std::function<void(long status, std::string_view bytes)> on_body;
  // Called at least once a second while the request runs; it abandons the request by throwing.
  std::function<void()> on_progress;
};

struct HttpReply {
  long status = 0;
  // Every response's headers, names in lower case; of a redirect chain, the first response's
  // value of a name is kept.
  std::map<std::string, std::string> headers;
  std::string body;  // the whole body, unless a 2xx body went to `on_body`
};

// Sends `request` and waits for its reply.
HttpReply http_request(const HttpRequest& request);

}  // namespace carrel
