// Messages API transport over libcurl.
#include "messages_api.hpp"

#include <algorithm>

#include "curl_handle.hpp"
#include "text.hpp"

namespace carrel {
namespace {

size_t append_to_string(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// What the provider said in an error reply: "type: message" from its error object, or the body.
std::string provider_error_text(const std::string& body) {
  auto parsed = nlohmann::json::parse(body, nullptr, false);
  if (!parsed.is_discarded() && parsed.is_object()) {
    auto error = parsed.find("error");
    if (error != parsed.end() && error->is_object()) {
      std::string type = error->value("type", nlohmann::json()).is_string() ? (*error)["type"].get<std::string>() : "";
      std::string message =
          error->value("message", nlohmann::json()).is_string() ? (*error)["message"].get<std::string>() : "";
      if (!type.empty() || !message.empty())
        return type.empty() ? message : message.empty() ? type : type + ": " + message;
    }
  }
  std::string shown = text::trim(text::sanitize_utf8(body));
  if (shown.empty()) return "no error details";
  return text::length(shown) > 500 ? text::slice(shown, 0, 500) + "..." : shown;
}

std::string seconds_text(std::chrono::milliseconds duration) {
  auto ms = duration.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) : std::to_string(ms / 1000) + "." + std::to_string(ms % 1000 / 100);
}

}  // namespace

MessagesApi::MessagesApi(std::string api_key, std::string base_url, std::chrono::milliseconds timeout)
    : api_key_(std::move(api_key)), base_url_(std::move(base_url)), timeout_(timeout) {}

std::string MessagesApi::redact(std::string message) const {
  if (api_key_.empty()) return message;
  static const std::string kMark = "[redacted]";
  // The search goes on after each mark: a short key may occur within the mark itself.
  for (std::size_t at = message.find(api_key_); at != std::string::npos; at = message.find(api_key_, at + kMark.size()))
    message.replace(at, api_key_.size(), kMark);
  return message;
}

nlohmann::json MessagesApi::create(const std::string& request_body) const {
  auto curl = make_curl_easy();
  CurlHeaders headers;
  headers.append("x-api-key: " + api_key_);
  headers.append(std::string("anthropic-version: ") + ANTHROPIC_VERSION);
  headers.append("content-type: application/json");
  headers.append("Expect:");  // send the body at once, without a 100-continue round trip

  std::string url = base_url_ + "/v1/messages";
  std::string reply;
  char error_buffer[CURL_ERROR_SIZE] = {0};
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, request_body.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_body.size()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append_to_string);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::min(timeout_, MODEL_CONNECT_TIMEOUT).count()));

  CURLcode rc = curl_easy_perform(h);
  if (rc == CURLE_OPERATION_TIMEDOUT)
    throw ModelCallError("The model request timed out after " + seconds_text(timeout_) + " seconds.");
  if (rc != CURLE_OK) {
    std::string detail = error_buffer[0] ? error_buffer : curl_easy_strerror(rc);
    throw ModelCallError(redact("The model request failed: " + detail));
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status >= 300)
    throw ModelCallError(
        redact("The model service answered HTTP " + std::to_string(status) + ": " + provider_error_text(reply)));

  auto parsed = nlohmann::json::parse(reply, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object())
    throw ModelCallError("The model service sent a reply that is not a JSON object.");
  auto content = parsed.find("content");
  if (content == parsed.end() || !content->is_array()) return nlohmann::json::array();
  return *content;
}

}  // namespace carrel
