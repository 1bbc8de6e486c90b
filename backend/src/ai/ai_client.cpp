// The AI client: settings and client choice, the four model calls and the reading of their replies,
// and the grounding of answers in numbered sources.
#include "ai_client.hpp"

#include <algorithm>

#include "env_file.hpp"
#include "json_values.hpp"
#include "reference_json.hpp"
#include "runtime.hpp"
#include "settings.hpp"
#include "study_types.hpp"
#include "text.hpp"

namespace carrel {

using ordered_json = nlohmann::ordered_json;

namespace {

constexpr const char* kCardToolName = "save_information_card";
constexpr const char* kClassifyToolName = "save_study_type_category";
constexpr const char* kMissingToolCall = "Claude did not return the required information-card tool call.";

constexpr const char* kExtractionInstructions =
    "You are extracting metadata and clinically useful study notes from one uploaded medical literature PDF. "
    "Use only the text below. If a field is not available, return an empty string, empty array, or null year. "
    "Keep volume, issue, and pages as bibliographic strings when present. Keep key_findings concise and "
    "evidence-grounded. For study_type_category, choose the single best canonical category from this list:";
constexpr const char* kReviewInstructions =
    "Review this APA 7th journal-article citation. Correct only formatting, author initials, year placement, "
    "title/journal/volume/issue/pages punctuation, and DOI URL. Do not add facts not present in the JSON. "
    "Return only the final citation as plain text. Do not use Markdown, bullets, XML, or explanations.";
constexpr const char* kClassifyInstructions =
    "Classify this medical reference into exactly one canonical study-type category. Use the most specific "
    "category supported by the title, abstract, keywords, and existing study_type. If uncertain, choose other.";

// ---- Schemas ----

ordered_json typed(const char* type, const char* description) {
  ordered_json p;
  p["type"] = type;
  p["description"] = description;
  return p;
}

ordered_json text_list(const char* description) {
  ordered_json p;
  p["type"] = "array";
  p["items"] = ordered_json{{"type", "string"}};
  p["description"] = description;
  return p;
}

ordered_json category_property(const char* description) {
  ordered_json p;
  p["type"] = "string";
  p["enum"] = study_type_keys();
  p["description"] = description;
  return p;
}

ordered_json object_schema(ordered_json properties) {
  ordered_json schema;
  schema["type"] = "object";
  ordered_json required = ordered_json::array();
  for (const auto& item : properties.items()) required.push_back(item.key());
  schema["properties"] = std::move(properties);
  schema["required"] = std::move(required);
  schema["additionalProperties"] = false;
  return schema;
}

ordered_json make_card_schema() {
  ordered_json year;
  year["anyOf"] = ordered_json::array({ordered_json{{"type", "integer"}}, ordered_json{{"type", "null"}}});
  year["description"] = "Publication year, or null if unavailable.";
  ordered_json p;
  p["title"] = typed("string", "Article title.");
  p["authors"] = text_list("Author names in article order.");
  p["year"] = year;
  p["journal"] = typed("string", "Journal or source name.");
  p["doi"] = typed("string", "DOI, without URL prefix if possible.");
  p["volume"] = typed("string", "Journal volume, if available.");
  p["issue"] = typed("string", "Journal issue number, if available.");
  p["pages"] = typed("string", "Article page range or e-location, if available.");
  p["abstract"] = typed("string", "Concise structured summary of the paper's abstract/main objective.");
  p["keywords"] = text_list("Key terms, methods, conditions, populations, or outcomes.");
  p["study_type"] = typed("string", "Study design, e.g. RCT, cohort study, systematic review, case report.");
  p["study_type_category"] = category_property("Best single canonical study-type category for faceting.");
  p["key_findings"] = text_list("Short bullet-like findings supported by the article text.");
  return object_schema(std::move(p));
}

ordered_json make_classify_schema() {
  ordered_json p;
  p["study_type_category"] = category_property("Best single canonical study-type category.");
  return object_schema(std::move(p));
}

// ---- Requests ----

ordered_json request_head(const std::string& model, int max_tokens) {
  ordered_json body;
  body["model"] = model;
  body["max_tokens"] = max_tokens;
  return body;
}

void add_forced_tool(ordered_json& body, const char* name, const char* description, const ordered_json& schema) {
  ordered_json tool;
  tool["name"] = name;
  tool["description"] = description;
  tool["input_schema"] = schema;
  body["tools"] = ordered_json::array({tool});
  ordered_json choice;
  choice["type"] = "tool";
  choice["name"] = name;
  body["tool_choice"] = choice;
}

std::string with_user_message(ordered_json body, const std::string& content) {
  ordered_json message;
  message["role"] = "user";
  message["content"] = content;
  body["messages"] = ordered_json::array({message});
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void write_prompt_json(const ordered_json& value, std::string& out) {
  auto scalar = [](const ordered_json& v) { return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); };
  if (value.is_object()) {
    out += '{';
    bool first = true;
    for (const auto& item : value.items()) {
      if (!first) out += ", ";
      first = false;
      out += scalar(ordered_json(item.key()));
      out += ": ";
      write_prompt_json(item.value(), out);
    }
    out += '}';
  } else if (value.is_array()) {
    out += '[';
    bool first = true;
    for (const auto& item : value) {
      if (!first) out += ", ";
      first = false;
      write_prompt_json(item, out);
    }
    out += ']';
  } else {
    out += scalar(value);
  }
}

// ---- Replies ----

bool is_block(const nlohmann::json& block, const char* type) {
  if (!block.is_object()) return false;
  auto t = block.find("type");
  return t != block.end() && t->is_string() && t->get<std::string>() == type;
}

// The input object of the first tool_use block that calls `name`, or null.
const nlohmann::json* tool_input(const nlohmann::json& content, const char* name) {
  for (const auto& block : content) {
    if (!is_block(block, "tool_use")) continue;
    auto n = block.find("name");
    auto input = block.find("input");
    if (n != block.end() && n->is_string() && n->get<std::string>() == name && input != block.end() &&
        input->is_object())
      return &*input;
  }
  return nullptr;
}

// Every text block trimmed, the empty ones dropped, joined by `separator` and trimmed.
std::string joined_text(const nlohmann::json& content, const std::string& separator) {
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
  return text::trim(out);
}

// ---- Grounding ----

const text::Regex& marker_pattern() {
  static const text::Regex pattern(R"(\[(\d+)\])");
  return pattern;
}

const text::Regex& bold_heading_pattern() {
  static const text::Regex pattern(R"(^\*\*[^*\n]{1,80}\*\*$)");
  return pattern;
}

bool is_line_break(char32_t c) {
  return c == U'\n' || c == U'\r' || c == 0x0B || c == 0x0C || (c >= 0x1C && c <= 0x1E) || c == 0x85 || c == 0x2028 ||
         c == 0x2029;
}

// The lines of `s`, split at every line break of is_line_break ("\r\n" is one break); a final break
// ends the last line and starts no empty one.
std::vector<std::u32string> split_lines(const std::u32string& s) {
  std::vector<std::u32string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (!is_line_break(s[i])) continue;
    lines.push_back(s.substr(start, i - start));
    if (s[i] == U'\r' && i + 1 < s.size() && s[i + 1] == U'\n') ++i;
    start = i + 1;
  }
  if (start < s.size()) lines.push_back(s.substr(start));
  return lines;
}

// The source number a marker's digits name; nullopt when it is too large to name any source.
std::optional<long long> marker_number(const std::string& digits) {
  long long value = 0;
  for (char32_t c : text::to_u32(digits)) {
    value = value * 10 + text::decimal_digit_value(c);
    if (value > 1'000'000'000'000LL) return std::nullopt;
  }
  return value;
}

}  // namespace

const ordered_json CARD_TOOL_SCHEMA = make_card_schema();
const ordered_json CLASSIFY_STUDY_TYPE_SCHEMA = make_classify_schema();
const std::string ANSWER_SYSTEM_PROMPT =
    "You are Carrel's medical-literature RAG assistant.\n"
    "\n"
    "Highest priority: prevent hallucination. Use only the supplied retrieved sources.\n"
    "Do not use outside knowledge, prior training knowledge, or chat history as factual evidence.\n"
    "Chat history may only help interpret follow-up wording, never as a source.\n"
    "\n"
    "Rules:\n"
    "- If the supplied sources do not answer the question, say exactly: "
    "資訊不足：目前檢索到的來源不足以回答這個問題。\n"
    "- Every factual claim or conclusion must include one or more source markers like [1] or [2].\n"
    "- Put citation markers at the end of each factual sentence or bullet.\n"
    "- Cite only source numbers that appear in the supplied sources.\n"
    "- A source's \"pages\" tell where its text stands in the article; when you point to a specific "
    "passage, you may add its page after the marker, like [1] (p. 5).\n"
    "- Put text in quotation marks only when it is copied word for word from the source you cite.\n"
    "- A source with \"notices\" has been retracted, corrected or flagged since it was published: "
    "whenever you use a retracted or withdrawn source, say so next to its marker.\n"
    "- Do not use Markdown tables. Use short paragraphs or bullets.\n"
    "- Do not invent authors, years, statistics, outcomes, recommendations, or mechanisms.\n"
    "- Do not give personalized diagnosis or treatment advice beyond what sources state.\n"
    "- Answer in the same language as the user's question unless the user explicitly asks otherwise.\n"
    "- Be concise and evidence-grounded.\n";

std::string prompt_json(const ordered_json& value) {
  std::string out;
  write_prompt_json(value, out);
  return out;
}

// ---- Records ----

ordered_json to_json(const ChatCitation& citation) {
  ordered_json out;
  out["reference_id"] = citation.reference_id;
  out["title"] = citation.title;
  out["authors"] = citation.authors;
  out["year"] = json_or_null(citation.year);
  out["score"] = citation.score;
  out["snippet"] = citation.snippet;
  out["chunk_index"] = citation.chunk_index;
  return out;
}

// ---- Interface defaults ----

std::string AIClient::review_apa(const ReferenceRecord&, const std::string& draft_apa) { return draft_apa; }

std::string AIClient::classify_study_type_category(const ReferenceRecord& reference) {
  return infer_study_type_category({reference.study_type, reference.abstract, reference.title, reference.keywords});
}

AnswerResult AIClient::answer(const std::string&, const std::vector<RetrievedContext>& contexts,
                              const std::vector<ChatTurn>&, const AnswerDelivery&) {
  return {contexts.empty() ? INSUFFICIENT_ANSWER : UNGROUNDED_DEFAULT_ANSWER, {}};
}

// ---- Configuration ----

void load_ai_environment(const std::vector<std::filesystem::path>& files) {
  try {
    merge_env_files(files);
  } catch (const std::runtime_error& e) {
    throw AIClientConfigurationError(e.what());
  }
}

void load_ai_environment() { load_ai_environment(settings_files()); }

std::string missing_api_key_message() {
  if (source_tree()) return "ANTHROPIC_API_KEY is missing. Create backend/.env from backend/.env.example.";
  return "ANTHROPIC_API_KEY is missing. Create " + (user_config_dir() / ".env").string() + " from " +
         (program_dir() / ".env.example").string() + ".";
}

namespace {

MessagesApi open_messages_api(const std::optional<std::string>& api_key, const std::optional<std::string>& base_url,
                              std::chrono::milliseconds timeout) {
  load_ai_environment();
  std::string key = api_key && !api_key->empty() ? text::trim(*api_key) : settings::anthropic_api_key();
  if (key.empty()) throw AIClientConfigurationError(missing_api_key_message());
  std::string base = DEFAULT_MESSAGES_API_BASE;
  if (base_url && !base_url->empty()) {
    base = *base_url;
    while (!base.empty() && base.back() == '/') base.pop_back();
  }
  return MessagesApi(std::move(key), std::move(base), timeout);
}

}  // namespace

DirectClaudeClient::DirectClaudeClient(const std::optional<std::string>& api_key,
                                       const std::optional<std::string>& base_url, std::chrono::milliseconds timeout)
    : client_(open_messages_api(api_key, base_url, timeout)),
      model_(settings::anthropic_model()),
      max_chars_(settings::claude_max_chars()) {}

ProxyClaudeClient::ProxyClaudeClient() : ProxyClaudeClient(read_relay_settings()) {}

ProxyClaudeClient::ProxyClaudeClient(const RelaySettings& relay) : DirectClaudeClient(relay.token, relay.url) {}

ProxyClaudeClient::RelaySettings ProxyClaudeClient::read_relay_settings() {
  load_ai_environment();
  RelaySettings relay{settings::proxy_url(), settings::proxy_token()};
  if (relay.url.empty()) throw AIClientConfigurationError("CARREL_PROXY_URL is missing for proxy AI mode.");
  if (relay.token.empty()) throw AIClientConfigurationError("CARREL_PROXY_TOKEN is missing for proxy AI mode.");
  return relay;
}

std::unique_ptr<AIClient> get_ai_client() {
  load_ai_environment();
  std::string mode = settings::ai_mode();
  if (mode == "direct") return std::make_unique<DirectClaudeClient>();
  if (mode == "proxy") return std::make_unique<ProxyClaudeClient>();
  throw AIClientConfigurationError("CARREL_AI_MODE must be either 'direct' or 'proxy'.");
}

// ---- The model calls ----

std::string DirectClaudeClient::extraction_request(const std::string& full_text) const {
  ordered_json body = request_head(model_, 2500);
  add_forced_tool(body, kCardToolName, "Return Carrel's fixed information-layer card for one medical article.",
                  CARD_TOOL_SCHEMA);
  std::string prompt = std::string(kExtractionInstructions) + "\n" + category_prompt_text() + "\n\nPDF text:\n" +
                       text::slice(full_text, 0, static_cast<std::size_t>(max_chars_));
  return with_user_message(std::move(body), prompt);
}

InformationCard DirectClaudeClient::extract_record(const std::string& full_text) {
  nlohmann::json content = client_.create(extraction_request(full_text));
  const nlohmann::json* input = tool_input(content, kCardToolName);
  if (!input) throw AIClientResponseError(kMissingToolCall);
  nlohmann::json card = *input;
  card["study_type_category"] = normalize_study_type_category(card.value("study_type_category", nlohmann::json()));
  return information_card_from_json(card);
}

std::string DirectClaudeClient::review_request(const ReferenceRecord& reference, const std::string& draft_apa) const {
  // The card's bibliographic fields, title to pages, then the draft.
  ordered_json payload = to_json(static_cast<const InformationCard&>(reference));
  for (const char* notes : {"abstract", "keywords", "study_type", "study_type_category", "key_findings"})
    payload.erase(notes);
  payload["draft_apa"] = draft_apa;
  return with_user_message(request_head(model_, 500), std::string(kReviewInstructions) + "\n\n" + prompt_json(payload));
}

std::string DirectClaudeClient::review_apa(const ReferenceRecord& reference, const std::string& draft_apa) {
  std::string reviewed = joined_text(client_.create(review_request(reference, draft_apa)), " ");
  return reviewed.empty() ? draft_apa : reviewed;
}

std::string DirectClaudeClient::classification_request(const ReferenceRecord& reference) const {
  ordered_json body = request_head(model_, 120);
  add_forced_tool(body, kClassifyToolName, "Return the single best canonical Carrel study-type category.",
                  CLASSIFY_STUDY_TYPE_SCHEMA);
  // The record's JSON form is the API's reference record: the same fields in the same order.
  std::string prompt = std::string(kClassifyInstructions) + "\n\nAllowed categories:\n" + category_prompt_text() +
                       "\n\nReference JSON:\n" + prompt_json(reference_summary_json(reference));
  return with_user_message(std::move(body), prompt);
}

std::string DirectClaudeClient::classify_study_type_category(const ReferenceRecord& reference) {
  nlohmann::json content = client_.create(classification_request(reference));
  if (const nlohmann::json* input = tool_input(content, kClassifyToolName))
    return normalize_study_type_category(input->value("study_type_category", nlohmann::json()));
  return AIClient::classify_study_type_category(reference);
}

std::string DirectClaudeClient::answer_request(const std::string& question,
                                               const std::vector<RetrievedContext>& contexts,
                                               const std::vector<ChatTurn>& history) const {
  ordered_json turns = ordered_json::array();
  for (const auto& turn : trim_history(history))
    turns.push_back(ordered_json{{"role", turn.role}, {"content", turn.content}});
  ordered_json sources = ordered_json::array();
  for (const auto& context : contexts) sources.push_back(source_for_prompt(context));
  ordered_json payload;
  payload["question"] = question;
  payload["history"] = std::move(turns);
  payload["sources"] = std::move(sources);
  ordered_json body = request_head(model_, 1400);
  body["system"] = ANSWER_SYSTEM_PROMPT;
  return with_user_message(std::move(body), prompt_json(payload));
}

AnswerResult DirectClaudeClient::answer(const std::string& question, const std::vector<RetrievedContext>& contexts,
                                        const std::vector<ChatTurn>& history, const AnswerDelivery& delivery) {
  if (contexts.empty()) return {INSUFFICIENT_ANSWER, {}};
  const std::string request = answer_request(question, contexts, history);
  std::string text = joined_text(delivery.on_text ? client_.stream(request, delivery.on_text, delivery.stop)
                                                  : client_.create(request, delivery.stop),
                                 "\n");
  if (text.empty()) text = INSUFFICIENT_ANSWER;
  text = ensure_line_citations(text);
  std::vector<ChatCitation> citations = build_citations(text, contexts);
  if (citations.empty() && !information_insufficient_answer(text)) text = INSUFFICIENT_ANSWER;
  return {text, citations};
}

// ---- Grounding ----

std::vector<ChatTurn> trim_history(const std::vector<ChatTurn>& history, std::size_t limit) {
  std::vector<ChatTurn> kept;
  std::size_t first = history.size() > limit ? history.size() - limit : 0;
  for (std::size_t i = first; i < history.size(); ++i) {
    std::string role = text::trim(history[i].role);
    std::string content = text::trim(history[i].content);
    if ((role != "user" && role != "assistant") || content.empty()) continue;
    kept.push_back({role, text::slice(content, 0, 1500)});
  }
  return kept;
}

std::optional<std::string> page_label(std::optional<long long> first, std::optional<long long> last) {
  if (!first) return std::nullopt;
  if (!last || *last == *first) return "p. " + std::to_string(*first);
  return "pp. " + std::to_string(*first) + "\u2013" + std::to_string(*last);
}

ordered_json source_for_prompt(const RetrievedContext& context) {
  ordered_json source;
  source["source_number"] = context.context_index;
  source["reference_id"] = context.reference_id;
  source["title"] = context.title;
  source["authors"] = context.authors;
  source["year"] = json_or_null(context.year);
  source["journal"] = context.journal;
  source["chunk_index"] = context.chunk_index;
  source["pages"] = json_or_null(page_label(context.chunk_page_start, context.chunk_page_end));
  if (!context.notices.empty()) source["notices"] = notices_json(context.notices);
  source["text"] = context.text;
  return source;
}

bool information_insufficient_answer(const std::string& answer) {
  return answer.find("資訊不足") != std::string::npos ||
         text::lower(answer).find("insufficient information") != std::string::npos;
}

std::string ensure_line_citations(const std::string& answer) {
  if (information_insufficient_answer(answer)) return answer;
  auto first = marker_pattern().find(answer);
  if (!first) return answer;
  const std::string& marker = *first->groups[0];
  std::string out;
  bool first_line = true;
  for (std::u32string& line : split_lines(text::to_u32(answer))) {
    std::string utf8 = text::to_utf8(line);
    std::string trimmed = text::trim(utf8);
    bool keep = trimmed.empty() || trimmed == "---" || trimmed.rfind("#", 0) == 0 ||
                bold_heading_pattern().search(trimmed) || marker_pattern().search(utf8);
    if (!keep) {
      while (!line.empty() && text::is_space(line.back())) line.pop_back();
      utf8 = text::to_utf8(line) + " " + marker;
    }
    if (!first_line) out += "\n";
    out += utf8;
    first_line = false;
  }
  return out;
}

std::vector<ChatCitation> build_citations(const std::string& answer, const std::vector<RetrievedContext>& contexts) {
  std::vector<long long> numbers;
  for (const auto& match : marker_pattern().find_all(answer)) {
    auto number = marker_number(*match.groups[1]);
    if (number && std::find(numbers.begin(), numbers.end(), *number) == numbers.end()) numbers.push_back(*number);
  }
  std::vector<ChatCitation> citations;
  for (long long number : numbers) {
    auto context = std::find_if(contexts.begin(), contexts.end(),
                                [&](const RetrievedContext& c) { return c.context_index == number; });
    if (context == contexts.end()) continue;
    bool cited = std::any_of(citations.begin(), citations.end(),
                             [&](const ChatCitation& c) { return c.reference_id == context->reference_id; });
    if (cited) continue;
    citations.push_back({context->reference_id, context->title, context->authors, context->year, context->score,
                         context->snippet, context->chunk_index});
  }
  return citations;
}

}  // namespace carrel
