// The connection to the provider's Messages API (or a relay that speaks it): one non-streaming
// POST {base}/v1/messages per call over libcurl, with the key in "x-api-key".
//
// An instance holds the endpoint, the credential and the time-outs; each call makes its own curl
// handle, so a const instance may be used from several threads. Failures of the call itself (no
// connection, time-out, an error status, a reply that is not a JSON object) throw ModelCallError
// with a message that says what happened and never holds the credential. Nothing is logged.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace carrel {

struct ModelCallError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline constexpr const char* DEFAULT_MESSAGES_API_BASE = "https://api.anthropic.com";
inline constexpr const char* ANTHROPIC_VERSION = "2023-06-01";
// Total time allowed for one model call, and for making its connection.
inline constexpr std::chrono::milliseconds MODEL_CALL_TIMEOUT{300000};
inline constexpr std::chrono::milliseconds MODEL_CONNECT_TIMEOUT{15000};

class MessagesApi {
 public:
  // `base_url` without a trailing "/"; requests go to base_url + "/v1/messages".
  MessagesApi(std::string api_key, std::string base_url, std::chrono::milliseconds timeout = MODEL_CALL_TIMEOUT);

  // Sends one request body as it is and returns the reply's "content" list (an empty list when
  // the reply holds none).
  nlohmann::json create(const std::string& request_body) const;

  const std::string& base_url() const { return base_url_; }

 private:
  std::string redact(std::string message) const;

  std::string api_key_;
  std::string base_url_;
  std::chrono::milliseconds timeout_;
};

}  // namespace carrel
