// The AI client: the only place where the backend talks to a language model (the provider's
// Messages API, directly with an API key or through the maker's relay with a token).
//
// `get_ai_client` builds a new client from the current environment for every request; a client is
// used by one thread for one operation and dropped. The ".env" settings files (settings_files())
// fill variables that are not set (`load_ai_environment`, thread-safe through settings.hpp).
//
// Failures: a client that cannot be set up raises AIClientConfigurationError before any network
// traffic; a card reply without its tool call raises AIClientResponseError; a card that fails
// validation raises InformationCardError; the model call itself (no connection, time-out, provider
// error status, a reply that is not JSON) raises ModelCallError. No message ever holds the API key
// or relay token, and the client writes no log.
#pragma once

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "card.hpp"
#include "grounding.hpp"
#include "messages_api.hpp"
#include "reference.hpp"

namespace carrel {

struct AIClientConfigurationError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct AIClientResponseError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct AnswerResult {
  std::string answer;
  std::vector<ChatCitation> citations;
};

// How an answer is delivered. `on_text`, when set, receives the model's text as it is written
// (the model's reply is streamed); the answer returned may still differ from it (markers added,
// or the insufficiency answer). `stop`, when set, is asked while the model is awaited: once it
// answers true the call is abandoned and ModelCallStopped thrown.
struct AnswerDelivery {
  TextSink on_text;
  StopCheck stop;
};

// ---- Clients ----

class AIClient {
 public:
  virtual ~AIClient() = default;
  virtual InformationCard extract_record(const std::string& full_text) = 0;
  // Default: the draft unchanged.
  virtual std::string review_apa(const ReferenceRecord& reference, const std::string& draft_apa);
  // Default: keyword inference over study_type, abstract, title and keywords.
  virtual std::string classify_study_type_category(const ReferenceRecord& reference);
  // Default: no model call; kInsufficientAnswer without contexts, else kUngroundedDefaultAnswer.
  virtual AnswerResult answer(const std::string& question, const std::vector<RetrievedContext>& contexts,
                              const std::vector<ChatTurn>& history = {}, const AnswerDelivery& delivery = {});
};

class DirectClaudeClient : public AIClient {
 public:
  // The key falls back to ANTHROPIC_API_KEY; a given base URL loses its trailing "/".
  explicit DirectClaudeClient(const std::optional<std::string>& api_key = std::nullopt,
                              const std::optional<std::string>& base_url = std::nullopt,
                              std::chrono::milliseconds timeout = kModelCallTimeout);

  InformationCard extract_record(const std::string& full_text) override;
  std::string review_apa(const ReferenceRecord& reference, const std::string& draft_apa) override;
  std::string classify_study_type_category(const ReferenceRecord& reference) override;
  AnswerResult answer(const std::string& question, const std::vector<RetrievedContext>& contexts,
                      const std::vector<ChatTurn>& history = {}, const AnswerDelivery& delivery = {}) override;

  const std::string& model() const { return model_; }
  int max_chars() const { return max_chars_; }
  const MessagesApi& client() const { return client_; }

 private:
  MessagesApi client_;  // first: opening it loads the settings file and checks the key
  std::string model_;
  int max_chars_;
};

// Sends the same requests to the relay at CARREL_PROXY_URL with CARREL_PROXY_TOKEN as the key.
class ProxyClaudeClient : public DirectClaudeClient {
 public:
  ProxyClaudeClient();

 private:
  struct RelaySettings {
    std::string url;
    std::string token;
  };
  explicit ProxyClaudeClient(const RelaySettings& relay);
  static RelaySettings read_relay_settings();
};

// A new client chosen by CARREL_AI_MODE ("direct" by default, or "proxy").
std::unique_ptr<AIClient> get_ai_client();

// Lays the NAME=VALUE entries of ".env" files over the environment (merge_env_files: variables set
// otherwise win, an entry edited or removed since the last load is followed). A missing file is no
// error; one that exists but cannot be read raises AIClientConfigurationError naming it. Without an
// argument: every file of settings_files(), in their order of precedence.
void load_ai_environment();
void load_ai_environment(const std::vector<std::filesystem::path>& files);
// The answer to a missing API key: where to create the settings file, from its example. From the
// source tree that is backend/.env; an installed program names the user's settings folder.
std::string missing_api_key_message();

}  // namespace carrel
