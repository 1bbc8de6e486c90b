// Messages API transport through the HTTP client.
#include "messages_api.hpp"

#include <algorithm>

#include "event_stream.hpp"
#include "http_client.hpp"
#include "text.hpp"

namespace carrel {
namespace {

// What the provider said in an error reply: "type: message" from its error object, or the body.
std::string provider_error_text(const std::string& body) {
  // Parsing does not throw; a body that is not JSON falls through to the raw text below.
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
  // The raw body is cut to 500 code points plus "..." so a long error page does not flood the
  // message.
  return text::length(shown) > 500 ? text::slice(shown, 0, 500) + "..." : shown;
}

std::string seconds_text(std::chrono::milliseconds duration) {
  auto ms = duration.count();
  // Tenths are truncated, not rounded: 90000 ms gives "90", 1500 gives "1.5" and 1250 gives "1.2".
  return ms % 1000 == 0 ? std::to_string(ms / 1000) : std::to_string(ms / 1000) + "." + std::to_string(ms % 1000 / 100);
}

}  // namespace

MessagesApi::MessagesApi(std::string api_key, std::string base_url, std::chrono::milliseconds timeout)
    : api_key_(std::move(api_key)), base_url_(std::move(base_url)), timeout_(timeout) {}

std::string MessagesApi::redact(std::string message) const {
  // An empty key is skipped, since finding an empty string would match at every position.
  if (api_key_.empty()) return message;
  static const std::string kMark = "[redacted]";
  // The search goes on after each mark: a short key may occur within the mark itself.
  for (std::size_t at = message.find(api_key_); at != std::string::npos; at = message.find(api_key_, at + kMark.size()))
    message.replace(at, api_key_.size(), kMark);
  return message;
}

void MessagesApi::post(const std::string& request_body, const std::function<void(std::string_view)>& on_bytes,
                       const StopCheck& stop) const {
  HttpRequest request;
  request.method = HttpMethod::post;
  request.url = base_url_ + "/v1/messages";
  // The key travels in this header, so every message built from transport errors or replies below
  // goes through redact.
  request.headers = {"x-api-key: " + api_key_, std::string("anthropic-version: ") + kAnthropicVersion,
                     "content-type: application/json",
                     "Expect:"};  // send the body at once, without a 100-continue round trip
  request.body = request_body;
  request.compressed = true;
  request.timeout = timeout_;
  // The connect time-out never exceeds the whole request's time-out.
  request.connect_timeout = std::min(timeout_, kModelConnectTimeout);
  // The status argument is ignored here; the status is checked after http_request returns.
  request.on_body = [&](long, std::string_view bytes) { on_bytes(bytes); };
  request.on_progress = [&] {
    // `stop` is asked at each progress report, and an empty StopCheck never stops the call.
    if (stop && stop()) throw ModelCallStopped("The model request was stopped.");
  };
  HttpReply reply;
  try {
    reply = http_request(request);
  } catch (const HttpTransportError& e) {
    if (e.timed_out())
      throw ModelCallError("The model request timed out after " + seconds_text(timeout_) + " seconds.");
    throw ModelCallError(redact(std::string("The model request failed: ") + e.what()));
  }
  // Any non-2xx status is an error. The provider text is redacted because a reply may echo the
  // key.
  if (reply.status < 200 || reply.status >= 300)
    throw ModelCallError(redact("The model service answered HTTP " + std::to_string(reply.status) + ": " +
                                provider_error_text(reply.body)));
}

nlohmann::json MessagesApi::create(const std::string& request_body, const StopCheck& stop) const {
  std::string reply;
  post(
      request_body, [&](std::string_view bytes) { reply.append(bytes); }, stop);
  auto parsed = nlohmann::json::parse(reply, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object())
    throw ModelCallError("The model service sent a reply that is not a JSON object.");
  auto content = parsed.find("content");
  // A missing or non-array "content" gives an empty array, which callers read as no tool call and
  // no text.
  if (content == parsed.end() || !content->is_array()) return nlohmann::json::array();
  return *content;
}

nlohmann::json MessagesApi::stream(const std::string& request_body, const TextSink& on_text,
                                   const StopCheck& stop) const {
  // Parsed without the non-throwing flag, so a request body that is not JSON raises a JSON parse
  // error here.
  nlohmann::json body = nlohmann::json::parse(request_body);
  body["stream"] = true;
  nlohmann::json content = nlohmann::json::array();
  std::string failure;
  bool finished = false;
  EventStreamReader reader;
  auto on_event = [&](const ServerEvent& event) {
    // After an error or "message_stop", later events are ignored, so the first reported error is
    // the one thrown.
    if (!failure.empty() || finished) return;
    auto data = nlohmann::json::parse(event.data, nullptr, false);
    // Events whose data is not an object with a string "type" are skipped.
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
      // Indexes outside 0 to 64 are skipped, so content never grows past 65 blocks. Example: a
      // first delta at index 2 creates three blocks, the first two empty, and joined_text later
      // drops the empty ones.
      if (index < 0 || index > 64) return;
      while (content.size() <= static_cast<std::size_t>(index)) content.push_back({{"type", "text"}, {"text", ""}});
      const std::string piece = (*delta)["text"];
      content[static_cast<std::size_t>(index)]["text"].get_ref<std::string&>() += piece;
      // Each piece reaches on_text as soon as it arrives, before the stream is known to be
      // complete.
      on_text(piece);
    }
  };
  post(
      body.dump(), [&](std::string_view bytes) { reader.feed(bytes, on_event); }, stop);
  // A reported error wins over truncation. A stream that ends without "message_stop" fails even
  // though on_text has already received its pieces.
  if (!failure.empty()) throw ModelCallError(redact(failure));
  if (!finished) throw ModelCallError("The model's answer was cut short.");
  return content;
}

}  // namespace carrel
