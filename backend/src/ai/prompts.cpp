// What the model is sent: the instructions, the tools' input schemas and the request bodies of the
// four model calls.
#include "prompts.hpp"

#include "reference_json.hpp"
#include "study_types.hpp"
#include "text.hpp"

namespace carrel {

using ordered_json = nlohmann::ordered_json;

namespace {

// The text ends with "list:" because card_request appends category_prompt_text() on the next line,
// so the category list completes the sentence.
constexpr const char* kExtractionInstructions =
    "You are extracting metadata and clinically useful study notes from one uploaded medical literature PDF. "
    "Use only the text below. If a field is not available, return an empty string, empty array, or null year. "
    "Keep volume, issue, and pages as bibliographic strings when present. Keep key_findings concise and "
    "evidence-grounded. For study_type_category, choose the single best canonical category from this list:";
// The review call has no tool, so the model answers in text; the instruction to return only the
// citation is what keeps that text usable as it stands.
constexpr const char* kReviewInstructions =
    "Review this APA 7th journal-article citation. Correct only formatting, author initials, year placement, "
    "title/journal/volume/issue/pages punctuation, and DOI URL. Do not add facts not present in the JSON. "
    "Return only the final citation as plain text. Do not use Markdown, bullets, XML, or explanations.";
// classification_request appends an "Allowed categories" list and the reference JSON after these
// words.
constexpr const char* kClassifyInstructions =
    "Classify this medical reference into exactly one canonical study-type category. Use the most specific "
    "category supported by the title, abstract, keywords, and existing study_type. If uncertain, choose other.";

// A schema property of one JSON type; ordered_json keeps the insertion order, so "type" is written
// before "description".
ordered_json typed(const char* type, const char* description) {
  ordered_json p;
  p["type"] = type;
  p["description"] = description;
  return p;
}

// An array-of-strings property; an empty array is how the model says a list is unavailable.
ordered_json text_list(const char* description) {
  ordered_json p;
  p["type"] = "array";
  p["items"] = ordered_json{{"type", "string"}};
  p["description"] = description;
  return p;
}

// The enum is study_type_keys(), so a schema-following tool call can only name a canonical
// category key.
ordered_json category_property(const char* description) {
  ordered_json p;
  p["type"] = "string";
  p["enum"] = study_type_keys();
  p["description"] = description;
  return p;
}

// Every property becomes required, in insertion order, and no others are allowed; optional data is
// expressed as empty values instead. For example, the classify schema gets required
// ["study_type_category"].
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

// The year is the only nullable field, matching the instruction to return a null year. Every other
// missing field is an empty string or empty array.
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

// Starts each body with "model" and then "max_tokens", so those keys lead the dumped JSON.
ordered_json request_head(const std::string& model, int max_tokens) {
  ordered_json body;
  body["model"] = model;
  body["max_tokens"] = max_tokens;
  return body;
}

// One tool plus a tool_choice naming it makes the model call exactly that tool, so the reply's
// content carries a tool_use block whose input follows `schema`. Any earlier "tools" value is
// replaced.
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

// The body is taken by value and given a single user message. With the replace error handler,
// invalid UTF-8 becomes U+FFFD instead of throwing, which is why the request builders never throw.
std::string with_user_message(ordered_json body, const std::string& content) {
  ordered_json message;
  message["role"] = "user";
  message["content"] = content;
  body["messages"] = ordered_json::array({message});
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Written by hand because dump(-1) puts no space after separators. Keys and scalars still go
// through dump for escaping, so {"a":[1,"b"]} comes out as {"a": [1, "b"]}.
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

// JSON on one line with ", " and ": " separators and non-ASCII characters as themselves (invalid
// UTF-8 becomes U+FFFD), as embedded in prompts.
std::string prompt_json(const ordered_json& value) {
  std::string out;
  write_prompt_json(value, out);
  return out;
}

}  // namespace

// Both schemas are built once, when the program's statics are initialised, and shared by every
// request.
const ordered_json kCardToolSchema = make_card_schema();
const ordered_json kClassifyStudyTypeSchema = make_classify_schema();
const std::string kAnswerSystemPrompt =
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

// Allows 2500 output tokens for the card. Only the first max_chars code points of the PDF text go
// into the prompt, after the instructions and the category list.
std::string card_request(const std::string& model, int max_chars, const std::string& full_text) {
  ordered_json body = request_head(model, 2500);
  add_forced_tool(body, kCardToolName, "Return Carrel's fixed information-layer card for one medical article.",
                  kCardToolSchema);
  std::string prompt = std::string(kExtractionInstructions) + "\n" + category_prompt_text() + "\n\nPDF text:\n" +
                       text::slice(full_text, 0, static_cast<std::size_t>(max_chars));
  return with_user_message(std::move(body), prompt);
}

// The cast selects the reference's InformationCard part. Its JSON then keeps the bibliographic
// fields, and draft_apa is added after them as the last key.
std::string review_request(const std::string& model, const ReferenceRecord& reference, const std::string& draft_apa) {
  // The card's bibliographic fields, title to pages, then the draft.
  ordered_json payload = to_json(static_cast<const InformationCard&>(reference));
  // Removes the note fields, so the model sees only the facts the citation may use and cannot draw
  // on the summary.
  for (const char* notes : {"abstract", "keywords", "study_type", "study_type_category", "key_findings"})
    payload.erase(notes);
  payload["draft_apa"] = draft_apa;
  return with_user_message(request_head(model, 500), std::string(kReviewInstructions) + "\n\n" + prompt_json(payload));
}

// A category key is a short answer, so 120 tokens are enough for the forced tool call.
std::string classification_request(const std::string& model, const ReferenceRecord& reference) {
  ordered_json body = request_head(model, 120);
  add_forced_tool(body, kClassifyToolName, "Return the single best canonical Carrel study-type category.",
                  kClassifyStudyTypeSchema);
  // The record's JSON form is the API's reference record: the same fields in the same order.
  std::string prompt = std::string(kClassifyInstructions) + "\n\nAllowed categories:\n" + category_prompt_text() +
                       "\n\nReference JSON:\n" + prompt_json(reference_summary_json(reference));
  return with_user_message(std::move(body), prompt);
}

// Builds one user message holding question, history and sources in that order, as one-line JSON.
// The rules live in the system prompt, and there is no tool, so the reply is plain text.
std::string answer_request(const std::string& model, const std::string& question,
                           const std::vector<RetrievedContext>& contexts, const std::vector<ChatTurn>& history) {
  ordered_json turns = ordered_json::array();
  // Only the turns trim_history keeps are sent, each reduced to its role and content.
  for (const auto& turn : trim_history(history))
    turns.push_back(ordered_json{{"role", turn.role}, {"content", turn.content}});
  ordered_json sources = ordered_json::array();
  // Sources keep the order of `contexts`; the answer's [n] markers are checked against those
  // numbers.
  for (const auto& context : contexts) sources.push_back(source_for_prompt(context));
  ordered_json payload;
  payload["question"] = question;
  payload["history"] = std::move(turns);
  payload["sources"] = std::move(sources);
  ordered_json body = request_head(model, 1400);
  body["system"] = kAnswerSystemPrompt;
  return with_user_message(std::move(body), prompt_json(payload));
}

}  // namespace carrel
