// The connection to the provider's Messages API (or a relay that speaks it): one POST
// {base}/v1/messages per call through the HTTP client, with the key in "x-api-key", answered whole
// or as a stream of server-sent events.
//
// An instance holds the endpoint, the credential and the time-outs; each call is a request of its
// own, so a const instance may be used from several threads. Failures of the call itself (no
// connection, time-out, an error status, a reply that is not a JSON object, an error event or a
// stream cut short) throw ModelCallError with a message that says what happened and never holds
// the credential. A call whose `stop` check answers true is abandoned within about a second and
// throws ModelCallStopped. Nothing is logged.
#pragma once

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

namespace carrel {

struct ModelCallError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The caller stopped waiting (its client went away): the request was abandoned.
struct ModelCallStopped : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Asked while a call waits; true abandons it.
using StopCheck = std::function<bool()>;
// Receives each piece of text as a streamed reply writes it.
using TextSink = std::function<void(std::string_view)>;

inline constexpr const char* kDefaultMessagesApiBase = "https://api.anthropic.com";
inline constexpr const char* kAnthropicVersion = "2023-06-01";
// Total time allowed for one model call, and for making its connection.
inline constexpr std::chrono::milliseconds kModelCallTimeout{300000};
inline constexpr std::chrono::milliseconds kModelConnectTimeout{15000};

class MessagesApi {
 public:
  // `base_url` without a trailing "/"; requests go to base_url + "/v1/messages".
  MessagesApi(std::string api_key, std::string base_url, std::chrono::milliseconds timeout = kModelCallTimeout);

  // Sends one request body as it is and returns the reply's "content" list (an empty list when
  // the reply holds none).
  nlohmann::json create(const std::string& request_body, const StopCheck& stop = {}) const;

  // Sends the request body with "stream": true added and returns the content list the stream
  // builds (its text blocks, in order); every text delta goes to `on_text` as it arrives.
  // Keep-alive "ping" events are skipped; an "error" event, or a stream that ends before
  // "message_stop", throws ModelCallError.
  nlohmann::json stream(const std::string& request_body, const TextSink& on_text, const StopCheck& stop = {}) const;

  const std::string& base_url() const { return base_url_; }

 private:
  std::string redact(std::string message) const;
  // Posts `body`, handing the reply's bytes to `on_bytes` once the status is known to be 2xx;
  // throws as the contract says, a status outside 2xx with what the provider's reply said.
  void post(const std::string& body, const std::function<void(std::string_view)>& on_bytes,
            const StopCheck& stop) const;

  std::string api_key_;
  std::string base_url_;
  std::chrono::milliseconds timeout_;
};

}  // namespace carrel
