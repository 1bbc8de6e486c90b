// Messages API transport over libcurl.
#include "messages_api.hpp"

#include <algorithm>
#include <exception>

#include "curl_handle.hpp"
#include "event_stream.hpp"
#include "text.hpp"

namespace carrel {
namespace {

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

namespace {

// What a transfer hands libcurl's callbacks.
struct Transfer {
  CURL* handle = nullptr;
  const std::function<void(std::string_view)>* on_bytes = nullptr;
  const StopCheck* stop = nullptr;
  std::string error_body;  // a reply outside 2xx, kept whole
  bool stopped = false;
  std::exception_ptr failure;  // thrown by `on_bytes`: it may not cross libcurl, so it waits here
};

bool success(long status) { return status >= 200 && status < 300; }

size_t receive(char* data, size_t size, size_t count, void* target) {
  auto& transfer = *static_cast<Transfer*>(target);
  long status = 0;
  curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
  if (!success(status)) {
    transfer.error_body.append(data, size * count);
    return size * count;
  }
  try {
    (*transfer.on_bytes)(std::string_view(data, size * count));
  } catch (...) {
    transfer.failure = std::current_exception();
    return 0;  // abandons the transfer
  }
  return size * count;
}

// libcurl asks this at least once a second while the transfer runs; non-zero abandons it.
int progress(void* target, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& transfer = *static_cast<Transfer*>(target);
  try {
    if (*transfer.stop && (*transfer.stop)()) transfer.stopped = true;
  } catch (...) {
    transfer.failure = std::current_exception();
    return 1;
  }
  if (transfer.failure) return 1;
  return transfer.stopped ? 1 : 0;
}

}  // namespace

void MessagesApi::post(const std::string& request_body, const std::function<void(std::string_view)>& on_bytes,
                       const StopCheck& stop) const {
  auto curl = make_curl_easy();
  CurlHeaders headers;
  headers.append("x-api-key: " + api_key_);
  headers.append(std::string("anthropic-version: ") + ANTHROPIC_VERSION);
  headers.append("content-type: application/json");
  headers.append("Expect:");  // send the body at once, without a 100-continue round trip

  std::string url = base_url_ + "/v1/messages";
  char error_buffer[CURL_ERROR_SIZE] = {0};
  CURL* h = curl.get();
  Transfer transfer{h, &on_bytes, &stop, {}, false};
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, request_body.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_body.size()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, receive);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::min(timeout_, MODEL_CONNECT_TIMEOUT).count()));

  CURLcode rc = curl_easy_perform(h);
  if (transfer.failure) std::rethrow_exception(transfer.failure);
  if (transfer.stopped) throw ModelCallStopped("The model request was stopped.");
  if (rc == CURLE_OPERATION_TIMEDOUT)
    throw ModelCallError("The model request timed out after " + seconds_text(timeout_) + " seconds.");
  if (rc != CURLE_OK) {
    std::string detail = error_buffer[0] ? error_buffer : curl_easy_strerror(rc);
    throw ModelCallError(redact("The model request failed: " + detail));
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (!success(status))
    throw ModelCallError(redact("The model service answered HTTP " + std::to_string(status) + ": " +
                                provider_error_text(transfer.error_body)));
}

nlohmann::json MessagesApi::create(const std::string& request_body, const StopCheck& stop) const {
  std::string reply;
  post(
      request_body, [&](std::string_view bytes) { reply.append(bytes); }, stop);
  auto parsed = nlohmann::json::parse(reply, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object())
    throw ModelCallError("The model service sent a reply that is not a JSON object.");
  auto content = parsed.find("content");
  if (content == parsed.end() || !content->is_array()) return nlohmann::json::array();
  return *content;
}

nlohmann::json MessagesApi::stream(const std::string& request_body, const TextSink& on_text,
                                   const StopCheck& stop) const {
  nlohmann::json body = nlohmann::json::parse(request_body);
  body["stream"] = true;
  nlohmann::json content = nlohmann::json::array();
  std::string failure;
  bool finished = false;
  EventStreamReader reader;
  auto on_event = [&](const ServerEvent& event) {
    if (!failure.empty() || finished) return;
    auto data = nlohmann::json::parse(event.data, nullptr, false);
    if (data.is_discarded() || !data.is_object() || !data.contains("type") || !data["type"].is_string()) return;
    const std::string type = data["type"];
    if (type == "error") {
      failure = "The model service reported an error: " + provider_error_text(event.data);
    } else if (type == "message_stop") {
      finished = true;
    } else if (type == "content_block_delta") {
      const auto delta = data.find("delta");
      if (delta == data.end() || !delta->is_object() || delta->value("type", nlohmann::json()) != "text_delta" ||
          !delta->contains("text") || !(*delta)["text"].is_string())
        return;
      // Blocks are few; an index past any real reply's is not followed.
      const auto index_value = data.find("index");
      const long long index =
          index_value != data.end() && index_value->is_number_integer() ? index_value->get<long long>() : 0;
      if (index < 0 || index > 64) return;
      while (content.size() <= static_cast<std::size_t>(index)) content.push_back({{"type", "text"}, {"text", ""}});
      const std::string piece = (*delta)["text"];
      content[static_cast<std::size_t>(index)]["text"].get_ref<std::string&>() += piece;
      on_text(piece);
    }
  };
  post(
      body.dump(), [&](std::string_view bytes) { reader.feed(bytes, on_event); }, stop);
  if (!failure.empty()) throw ModelCallError(redact(failure));
  if (!finished) throw ModelCallError("The model's answer was cut short.");
  return content;
}

}  // namespace carrel
