// The AI client: settings and client choice, the four model calls and the reading of their replies.
#include "ai_client.hpp"

#include <algorithm>

#include "env_file.hpp"
#include "prompts.hpp"
#include "runtime.hpp"
#include "settings.hpp"
#include "study_types.hpp"
#include "text.hpp"

namespace carrel {

namespace {

// The message of the AIClientResponseError that extract_record raises when the reply has no
// tool_use block calling kCardToolName with an object input; it carries no part of the reply.
constexpr const char* kMissingToolCall = "Claude did not return the required information-card tool call.";

// ---- Replies ----

bool is_block(const nlohmann::json& block, const char* type) {
  // A block counts only when it is a JSON object whose "type" is a string equal to `type`, so
  // blocks of any other shape are skipped instead of raising a JSON type error.
  if (!block.is_object()) return false;
  auto t = block.find("type");
  return t != block.end() && t->is_string() && t->get<std::string>() == type;
}

// The input object of the first tool_use block that calls `name`, or null.
const nlohmann::json* tool_input(const nlohmann::json& content, const char* name) {
  // Blocks are scanned in reply order and the first match wins, so a second call to the same tool
  // is ignored. A block with the right name but no object input is passed over and the search goes
  // on.
  for (const auto& block : content) {
    if (!is_block(block, "tool_use")) continue;
    auto n = block.find("name");
    auto input = block.find("input");
    if (n != block.end() && n->is_string() && n->get<std::string>() == name && input != block.end() &&
        input->is_object())
      return &*input;
  }
  // The callers choose what no tool call means: extract_record throws, while
  // classify_study_type_category falls back to keyword inference.
  return nullptr;
}

// Every text block trimmed, the empty ones dropped, joined by `separator` and trimmed.
std::string joined_text(const nlohmann::json& content, const std::string& separator) {
  // Non-text blocks, such as tool calls, are skipped. For example, text blocks " A ", "" and "B"
  // joined by " " give "A B".
  std::string out;
  for (const auto& block : content) {
    if (!is_block(block, "text")) continue;
    auto t = block.find("text");
    if (t == block.end() || !t->is_string()) continue;
    std::string piece = text::trim(t->get<std::string>());
    if (piece.empty()) continue;
    if (!out.empty()) out += separator;
    out += piece;
  }
  // The result is empty when no text block has visible content; review_apa and answer treat that
  // as no answer.
  return text::trim(out);
}

}  // namespace

// ---- Interface defaults ----

std::string AIClient::review_apa(const ReferenceRecord&, const std::string& draft_apa) { return draft_apa; }

// No model call is made here: the four reference fields go to infer_study_type_category.
// DirectClaudeClient also lands here when its reply lacks the classification tool call.
std::string AIClient::classify_study_type_category(const ReferenceRecord& reference) {
  return infer_study_type_category({reference.study_type, reference.abstract, reference.title, reference.keywords});
}

AnswerResult AIClient::answer(const std::string&, const std::vector<RetrievedContext>& contexts,
                              const std::vector<ChatTurn>&, const AnswerDelivery&) {
  // The question and history are ignored, and no citations are ever returned.
  return {contexts.empty() ? kInsufficientAnswer : kUngroundedDefaultAnswer, {}};
}

// ---- Configuration ----

void load_ai_environment(const std::vector<std::filesystem::path>& files) {
  // Read failures from merge_env_files come back as AIClientConfigurationError with the same
  // message, so callers handle one configuration error type.
  try {
    merge_env_files(files);
  } catch (const std::runtime_error& e) {
    throw AIClientConfigurationError(e.what());
  }
}

void load_ai_environment() { load_ai_environment(settings_files()); }

std::string missing_api_key_message() {
  // source_tree() picks the wording: from a source checkout a relative path, otherwise paths under
  // user_config_dir() and program_dir().
  if (source_tree()) return "ANTHROPIC_API_KEY is missing. Create backend/.env from backend/.env.example.";
  return "ANTHROPIC_API_KEY is missing. Create " + (user_config_dir() / ".env").string() + " from " +
         (program_dir() / ".env.example").string() + ".";
}

namespace {

MessagesApi open_messages_api(const std::optional<std::string>& api_key, const std::optional<std::string>& base_url,
                              std::chrono::milliseconds timeout) {
  // The settings files are loaded first so that settings::anthropic_api_key() also sees values
  // given only in ".env".
  load_ai_environment();
  // A non-empty explicit key wins and is trimmed. A key of only spaces trims to empty and raises
  // the missing-key error below instead of falling back to the settings key.
  std::string key = api_key && !api_key->empty() ? text::trim(*api_key) : settings::anthropic_api_key();
  // Raised before any request is sent; the message names where to put the key, never a key.
  if (key.empty()) throw AIClientConfigurationError(missing_api_key_message());
  std::string base = kDefaultMessagesApiBase;
  // Trailing slashes are stripped so that post's "/v1/messages" does not follow a "/". A base
  // ending in "//" loses both.
  if (base_url && !base_url->empty()) {
    base = *base_url;
    while (!base.empty() && base.back() == '/') base.pop_back();
  }
  return MessagesApi(std::move(key), std::move(base), timeout);
}

}  // namespace

// client_ is declared first, so a missing key throws before model_ and max_chars_ are read from
// the settings.
DirectClaudeClient::DirectClaudeClient(const std::optional<std::string>& api_key,
                                       const std::optional<std::string>& base_url, std::chrono::milliseconds timeout)
    : client_(open_messages_api(api_key, base_url, timeout)),
      model_(settings::anthropic_model()),
      max_chars_(settings::claude_max_chars()) {}

// The relay settings are read and checked before the DirectClaudeClient base is built.
ProxyClaudeClient::ProxyClaudeClient() : ProxyClaudeClient(read_relay_settings()) {}

// The relay token becomes the API key and the relay URL the base, so the token travels in the same
// x-api-key header with the default time-out.
ProxyClaudeClient::ProxyClaudeClient(const RelaySettings& relay) : DirectClaudeClient(relay.token, relay.url) {}

ProxyClaudeClient::RelaySettings ProxyClaudeClient::read_relay_settings() {
  load_ai_environment();
  RelaySettings relay{settings::proxy_url(), settings::proxy_token()};
  // The URL is checked before the token, so when both are missing only the URL is reported.
  if (relay.url.empty()) throw AIClientConfigurationError("CARREL_PROXY_URL is missing for proxy AI mode.");
  if (relay.token.empty()) throw AIClientConfigurationError("CARREL_PROXY_TOKEN is missing for proxy AI mode.");
  return relay;
}

std::unique_ptr<AIClient> get_ai_client() {
  load_ai_environment();
  // The mode is compared exactly; any other value, including a different letter case, raises
  // below.
  std::string mode = settings::ai_mode();
  if (mode == "direct") return std::make_unique<DirectClaudeClient>();
  if (mode == "proxy") return std::make_unique<ProxyClaudeClient>();
  throw AIClientConfigurationError("CARREL_AI_MODE must be either 'direct' or 'proxy'.");
}

// ---- The model calls ----

InformationCard DirectClaudeClient::extract_record(const std::string& full_text) {
  // The request is built from the model, the character limit and the full text. There is no
  // fallback, so every failure here propagates.
  nlohmann::json content = client_.create(card_request(model_, max_chars_, full_text));
  const nlohmann::json* input = tool_input(content, kCardToolName);
  if (!input) throw AIClientResponseError(kMissingToolCall);
  nlohmann::json card = *input;
  // A missing category reaches normalize_study_type_category as JSON null.
  // information_card_from_json may still raise InformationCardError for the rest of the card.
  card["study_type_category"] = normalize_study_type_category(card.value("study_type_category", nlohmann::json()));
  return information_card_from_json(card);
}

std::string DirectClaudeClient::review_apa(const ReferenceRecord& reference, const std::string& draft_apa) {
  std::string reviewed = joined_text(client_.create(review_request(model_, reference, draft_apa)), " ");
  // An empty model reply keeps the draft, so a review never blanks the reference.
  return reviewed.empty() ? draft_apa : reviewed;
}

std::string DirectClaudeClient::classify_study_type_category(const ReferenceRecord& reference) {
  nlohmann::json content = client_.create(classification_request(model_, reference));
  // Without the classification tool call, the keyword inference of the base class decides.
  if (const nlohmann::json* input = tool_input(content, kClassifyToolName))
    return normalize_study_type_category(input->value("study_type_category", nlohmann::json()));
  return AIClient::classify_study_type_category(reference);
}

AnswerResult DirectClaudeClient::answer(const std::string& question, const std::vector<RetrievedContext>& contexts,
                                        const std::vector<ChatTurn>& history, const AnswerDelivery& delivery) {
  // No model call is made without sources.
  if (contexts.empty()) return {kInsufficientAnswer, {}};
  const std::string request = answer_request(model_, question, contexts, history);
  // The reply is streamed only when on_text is set; `stop` is passed either way, and text blocks
  // are joined by line feeds.
  std::string text = joined_text(delivery.on_text ? client_.stream(request, delivery.on_text, delivery.stop)
                                                  : client_.create(request, delivery.stop),
                                 "\n");
  // kInsufficientAnswer contains the insufficiency phrase, so ensure_line_citations leaves it
  // unchanged.
  if (text.empty()) text = kInsufficientAnswer;
  text = ensure_line_citations(text);
  std::vector<ChatCitation> citations = build_citations(text, contexts);
  // An answer whose markers name no given source is replaced. For example, "X [9]" with only
  // sources 1 and 2 yields no citation and becomes kInsufficientAnswer.
  if (citations.empty() && !information_insufficient_answer(text)) text = kInsufficientAnswer;
  return {text, citations};
}

}  // namespace carrel
