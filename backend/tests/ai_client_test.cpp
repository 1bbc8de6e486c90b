// The AI client against a loopback Messages API: configuration, the exact request bodies, reading
// replies (in and outside their contract), provider failures, and grounding answers in sources.
#include "ai_client.hpp"

#include <gtest/gtest.h>

#include "env_file.hpp"
#include "messages_api_server.hpp"
#include "runtime.hpp"
#include "settings.hpp"
#include "test_support.hpp"
#include "text.hpp"

namespace carrel {
namespace {

using testing::FakeMessagesApi;
using testing::ScopedEnv;
using ordered_json = nlohmann::ordered_json;

// Every AI setting cleared, a fixed model name, and a loopback provider.
class AIClientTest : public ::testing::Test {
 protected:
  // Each ScopedEnv sets its variable, or clears it when given std::nullopt, while the fixture
  // lives. Every test therefore starts with the AI settings unset and the model name set to
  // "test-model".
  ScopedEnv mode_{"CARREL_AI_MODE", std::nullopt};
  ScopedEnv key_{"ANTHROPIC_API_KEY", std::nullopt};
  ScopedEnv model_{"ANTHROPIC_MODEL", "test-model"};
  ScopedEnv max_chars_{"CARREL_CLAUDE_MAX_CHARS", std::nullopt};
  ScopedEnv proxy_url_{"CARREL_PROXY_URL", std::nullopt};
  ScopedEnv proxy_token_{"CARREL_PROXY_TOKEN", std::nullopt};
  // A path that does not exist, so no settings file on the machine running the tests fills any
  // variable.
  ScopedEnv env_file_{"CARREL_ENV_FILE", "/nonexistent/carrel-test-settings.env"};  // no developer's .env
  FakeMessagesApi api;

  // Points the client at the fake server. Tests pass a short timeout only to provoke a time-out.
  DirectClaudeClient client(std::chrono::milliseconds timeout = kModelCallTimeout) {
    return DirectClaudeClient("sk-test-key", api.base_url(), timeout);
  }
  // Both helpers read the first request recorded; at() throws when none was sent.
  std::string sent_body() { return api.requests().at(0).body; }
  std::string sent_prompt() { return api.requests().at(0).json()["messages"][0]["content"].get<std::string>(); }
};

// The quoted title and the non-ASCII author and journal show in the request-body tests that quotes
// are escaped and UTF-8 passes through raw.
ReferenceRecord sample_reference() {
  ReferenceRecord r;
  r.id = "0123456789abcdef0123456789abcdef";
  r.title = "Effect of \"tea\" on sleep";
  r.authors = {"Chen, A.", "王小明"};
  r.year = 2021;
  r.journal = "醫學雜誌";
  r.doi = "10.1000/xyz";
  r.volume = "12";
  r.issue = "3";
  r.pages = "45-67";
  r.abstract = "A prospective cohort study.";
  r.keywords = {"sleep"};
  r.study_type = "prospective cohort study";
  r.study_type_category = "cohort";
  r.key_findings = {};
  r.pdf_path = "/data/raw/x/a.pdf";
  r.fulltext_path = "/data/raw/x/a.txt";
  r.created_at = "2026-01-02T03:04:05+00:00";
  r.chunks_count = 4;
  return r;
}

// chunk_id is 100 plus the index, and the text and snippet carry the index, so a test can tell
// which source a result came from.
RetrievedContext context(long long index, const std::string& reference_id, long long chunk_index = 0,
                         double score = 0.5) {
  RetrievedContext c;
  c.context_index = index;
  c.chunk_id = 100 + index;
  c.reference_id = reference_id;
  c.chunk_index = chunk_index;
  c.score = score;
  c.text = "Chunk text " + std::to_string(index);
  c.snippet = "Snippet " + std::to_string(index);
  c.title = "Title " + reference_id;
  c.authors = {"Lin, C."};
  c.year = 2020;
  c.journal = "J";
  return c;
}

// ---- Configuration -----------------------------------------------------------------------------

TEST_F(AIClientTest, ModeChoosesTheClientOrFailsWithItsMessage) {
  // Credentials for both modes are set, so only CARREL_AI_MODE decides the outcome.
  ScopedEnv key("ANTHROPIC_API_KEY", "sk-direct");
  ScopedEnv url("CARREL_PROXY_URL", "http://127.0.0.1:9");
  ScopedEnv token("CARREL_PROXY_TOKEN", "relay-token");
  struct Case {
    std::optional<std::string> mode;
    const char* expected;  // "direct", "proxy" or the error text
  };
  const std::string mode_error = "CARREL_AI_MODE must be either 'direct' or 'proxy'.";
  // Unset means direct. Case and surrounding spaces are ignored, so " Proxy " selects proxy. An
  // empty or unknown value raises the mode error.
  for (const Case& c : std::vector<Case>{{std::nullopt, "direct"},
                                         {"direct", "direct"},
                                         {" Proxy ", "proxy"},
                                         {"PROXY", "proxy"},
                                         {"", mode_error.c_str()},
                                         {"remote", mode_error.c_str()}}) {
    ScopedEnv mode("CARREL_AI_MODE", c.mode);
    SCOPED_TRACE(c.mode.value_or("<unset>"));
    try {
      auto client = get_ai_client();
      // In a case that expects a client, a configuration error fails at the catch, because
      // `expected` then holds "direct" or "proxy". The next check requires the proxy client to be
      // a DirectClaudeClient as well.
      bool proxy = dynamic_cast<ProxyClaudeClient*>(client.get()) != nullptr;
      EXPECT_EQ(proxy ? "proxy" : "direct", std::string(c.expected));
      EXPECT_NE(dynamic_cast<DirectClaudeClient*>(client.get()), nullptr);
    } catch (const AIClientConfigurationError& e) {
      EXPECT_EQ(e.what(), std::string(c.expected));
    }
  }
}

TEST_F(AIClientTest, MissingCredentialsRaiseTheFixedMessages) {
  const std::string key_error = "ANTHROPIC_API_KEY is missing. Create backend/.env from backend/.env.example.";
  const std::string url_error = "CARREL_PROXY_URL is missing for proxy AI mode.";
  const std::string token_error = "CARREL_PROXY_TOKEN is missing for proxy AI mode.";
  struct Case {
    const char* mode;
    std::optional<std::string> key, url, token;
    std::string expected;
  };
  // Values of only whitespace count as missing. In proxy mode the API key plays no part, and the
  // URL is checked before the token.
  for (const Case& c : std::vector<Case>{
           {"direct", std::nullopt, std::nullopt, std::nullopt, key_error},
           {"direct", "  \t ", std::nullopt, std::nullopt, key_error},
           {"proxy", "sk-ignored", std::nullopt, std::nullopt, url_error},  // URL is tested first
           {"proxy", std::nullopt, " ", "token", url_error},
           {"proxy", std::nullopt, "http://relay", std::nullopt, token_error},
           {"proxy", std::nullopt, "http://relay", "  ", token_error},
       }) {
    ScopedEnv mode("CARREL_AI_MODE", c.mode);
    ScopedEnv key("ANTHROPIC_API_KEY", c.key);
    ScopedEnv url("CARREL_PROXY_URL", c.url);
    ScopedEnv token("CARREL_PROXY_TOKEN", c.token);
    SCOPED_TRACE(c.expected);
    try {
      get_ai_client();
      ADD_FAILURE() << "no configuration error";
    } catch (const AIClientConfigurationError& e) {
      EXPECT_EQ(e.what(), c.expected);
    }
  }
}

TEST_F(AIClientTest, ProxySendsTheTokenAsKeyToTheRelayWithoutTrailingSlashes) {
  ScopedEnv mode("CARREL_AI_MODE", "proxy");
  // The surrounding spaces and trailing slashes go while the relay's own path stays, so the
  // request goes to "/relay/v1/messages".
  ScopedEnv url("CARREL_PROXY_URL", " " + api.base_url() + "/relay// ");
  ScopedEnv token("CARREL_PROXY_TOKEN", " relay-token ");
  auto client = get_ai_client();  // no ANTHROPIC_API_KEY needed
  api.push(FakeMessagesApi::text({"Reviewed."}));
  EXPECT_EQ(client->review_apa(sample_reference(), "Draft."), "Reviewed.");
  auto request = api.requests().at(0);
  EXPECT_EQ(request.path, "/relay/v1/messages");
  // The proxy token travels as x-api-key, and no authorization header is sent.
  EXPECT_EQ(request.header("x-api-key"), "relay-token");
  EXPECT_EQ(request.header("authorization"), "");
}

TEST_F(AIClientTest, SettingsOfTheDirectClient) {
  // Without a base URL the public API is used. A trailing slash on a given URL is dropped.
  EXPECT_EQ(DirectClaudeClient("k").client().base_url(), "https://api.anthropic.com");
  EXPECT_EQ(DirectClaudeClient("k", "http://relay.test/").client().base_url(), "http://relay.test");
  {
    // The key is read from the environment with its spaces trimmed. With ANTHROPIC_MODEL unset,
    // the built-in default model and the 180000 character limit apply.
    ScopedEnv key("ANTHROPIC_API_KEY", "  sk-env  ");
    ScopedEnv model("ANTHROPIC_MODEL", std::nullopt);
    DirectClaudeClient from_env;
    EXPECT_EQ(from_env.model(), "claude-sonnet-4-6");
    EXPECT_EQ(from_env.max_chars(), 180000);
  }
  struct Case {
    std::string value;
    int expected;
  };
  for (const Case& c : std::vector<Case>{
           {"500", 1000}, {"abc", 180000}, {"250000", 250000}, {"-5", 1000}, {"", 180000}, {" 2000 ", 2000}}) {
    ScopedEnv max_chars("CARREL_CLAUDE_MAX_CHARS", c.value);
    EXPECT_EQ(DirectClaudeClient("k").max_chars(), c.expected) << c.value;
  }
}

// ---- The .env file -----------------------------------------------------------------------------

TEST(EnvFile, ParsesTheCommonConvention) {
  using Entries = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::string content;
    Entries expected;
  };
  // Comments, blank lines, an "export " prefix and CRLF endings are accepted. "#" starts a comment
  // only after whitespace, so "a#b" is kept. Double quotes process escapes and may span lines,
  // while single quotes keep text raw. A line is dropped on its own when it has no "=", a space in
  // the key, an empty key, an unterminated quote, or text after the closing quote. The last
  // duplicate wins, and "export" by itself is an ordinary key.
  for (const Case& c : std::vector<Case>{
           {"A=1\nB = two words  \n", {{"A", "1"}, {"B", "two words"}}},
           {"\xEF\xBB\xBF# comment\n\n  export KEY=sk-1 # note\r\nX=a#b\n", {{"KEY", "sk-1"}, {"X", "a#b"}}},
           {"Q=\"line\\nnext \\\"q\\\" # kept\"  # comment\n", {{"Q", "line\nnext \"q\" # kept"}}},
           {"S='raw \\n $HOME # kept'\n", {{"S", "raw \\n $HOME # kept"}}},
           {"M=\"first\nsecond\"\nN=3", {{"M", "first\nsecond"}, {"N", "3"}}},
           {"EMPTY=\nNOEQUALS\nBAD KEY=1\n=value\nU=\"unterminated\nV=4\n", {{"EMPTY", ""}, {"V", "4"}}},
           {"D=1\nD=2\n", {{"D", "2"}}},
           {"T='a' trailing\nexport=5\n", {{"export", "5"}}},
       }) {
    EXPECT_EQ(parse_env_file(c.content), c.expected) << c.content;
  }
}

TEST(EnvFile, FilesFillVariablesSetNowhereElseAndFollowTheirEdits) {
  testing::TempDir dir;
  // One variable is set by the process, one is set to empty, and two are unset. A value the
  // process has, even an empty one, beats every file.
  ScopedEnv present("CARREL_TEST_PRESENT", "from process");
  ScopedEnv empty("CARREL_TEST_EMPTY", "");
  ScopedEnv absent("CARREL_TEST_ABSENT", std::nullopt);
  ScopedEnv second("CARREL_TEST_SECOND", std::nullopt);
  const auto first = dir.path() / "first.env", later = dir.path() / "later.env";
  testing::write_file(first,
                      "CARREL_TEST_PRESENT=from file\nCARREL_TEST_EMPTY=from file\nCARREL_TEST_ABSENT=\"from file\"\n");
  testing::write_file(later, "CARREL_TEST_ABSENT=later file\nCARREL_TEST_SECOND=later file\n");
  load_ai_environment({first, later});
  EXPECT_EQ(env_get("CARREL_TEST_PRESENT"), "from process");
  EXPECT_EQ(env_get("CARREL_TEST_EMPTY"), "");
  EXPECT_EQ(env_get("CARREL_TEST_ABSENT"), "from file");  // the earlier file wins
  EXPECT_EQ(env_get("CARREL_TEST_SECOND"), "later file");

  // Edits while running: a changed value is followed, a removed one goes, the process's own stay.
  testing::write_file(first, "CARREL_TEST_PRESENT=edited\nCARREL_TEST_ABSENT=edited\n");
  // The later file is emptied, so CARREL_TEST_SECOND, which only that file set, is unset on the
  // next load.
  testing::write_file(later, "");
  load_ai_environment({first, later});
  EXPECT_EQ(env_get("CARREL_TEST_PRESENT"), "from process");
  EXPECT_EQ(env_get("CARREL_TEST_ABSENT"), "edited");
  EXPECT_EQ(env_get("CARREL_TEST_SECOND"), std::nullopt);
  // A variable set by someone else after a file set it is theirs from then on.
  env_set("CARREL_TEST_ABSENT", "set by hand");
  load_ai_environment({first});
  EXPECT_EQ(env_get("CARREL_TEST_ABSENT"), "set by hand");

  // A file that does not exist is skipped. A path that is a folder cannot be read and raises a
  // configuration error.
  EXPECT_NO_THROW(load_ai_environment({dir.path() / "missing.env"}));
  std::filesystem::create_directory(dir.path() / "folder.env");
  EXPECT_THROW(load_ai_environment({first, dir.path() / "folder.env"}), AIClientConfigurationError);
}

TEST(EnvFile, UpdatesChangeOnlyTheNamedEntries) {
  using Changes = std::vector<std::pair<std::string, std::optional<std::string>>>;
  struct Case {
    std::string content;
    Changes changes;
    std::string expected;
  };
  // Other lines and comments stay in place, and a new value is written in double quotes. A key
  // found on several lines keeps only its first position, rewritten without "export", and its
  // other lines go. A new key is appended with a final newline, and std::nullopt removes the key.
  // Quotes and backslashes are escaped, and "#" inside quotes stays text.
  for (const Case& c : std::vector<Case>{
           {"# mine\nA=1\nB=2\n", {{"A", "new"}}, "# mine\nA=\"new\"\nB=2\n"},
           {"export A = 1\nA=2\nB=3", {{"A", "x"}, {"C", "y"}}, "A=\"x\"\nB=3\nC=\"y\"\n"},
           {"A=1\nB=2\n", {{"A", std::nullopt}}, "B=2\n"},
           {"", {{"K", "q\"uote \\ # not a comment"}}, "K=\"q\\\"uote \\\\ # not a comment\"\n"},
       }) {
    std::string updated = update_env_text(c.content, c.changes);
    EXPECT_EQ(updated, c.expected) << c.content;
    for (const auto& [name, value] : c.changes) {  // what is written reads back as it was given
      auto entries = parse_env_file(updated);
      auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.first == name; });
      EXPECT_EQ(it == entries.end() ? std::nullopt : std::optional<std::string>(it->second), value) << name;
    }
  }
}

TEST(EnvFile, SettingsFilesInOrderOfPrecedence) {
  testing::TempDir dir;
  ScopedEnv config("XDG_CONFIG_HOME", dir.path().string());
  ScopedEnv unchosen("CARREL_ENV_FILE", std::nullopt);
  using Paths = std::vector<std::filesystem::path>;
  // Without CARREL_ENV_FILE, the list is the .env beside the program, then backend/.env in the
  // source tree, then carrel/.env under XDG_CONFIG_HOME. Setting CARREL_ENV_FILE replaces the
  // whole list with that one path.
  EXPECT_EQ(settings_files(),
            (Paths{program_dir() / ".env", std::filesystem::path(CARREL_SOURCE_DIR) / "backend" / ".env",
                   dir.path() / "carrel" / ".env"}));
  ScopedEnv chosen("CARREL_ENV_FILE", (dir.path() / "mine.env").string());
  EXPECT_EQ(settings_files(), Paths{dir.path() / "mine.env"});
}

// ---- Request bodies ----------------------------------------------------------------------------

TEST_F(AIClientTest, ExtractionRequestBody) {
  // An empty tool input still yields a card, so the call succeeds and the request can be
  // inspected.
  api.push(FakeMessagesApi::tool_use("save_information_card", ordered_json::object()));
  client().extract_record("Résumé \"quoted\"\n\tline 2");
  auto request = api.requests().at(0);
  EXPECT_EQ(request.path, "/v1/messages");
  EXPECT_EQ(request.header("x-api-key"), "sk-test-key");
  EXPECT_EQ(request.header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(request.header("content-type"), "application/json");
  // The body is compared byte for byte, which pins key order, the tool schema, the prompt text and
  // its escaping. "é" and the CJK labels stay raw UTF-8. The paper text follows "PDF text:"
  // unchanged apart from JSON escaping.
  const std::string expected =
      R"({"model":"test-model","max_tokens":2500,"tools":[{"name":"save_information_card","description":"Return Carrel's fixed information-layer card for one medical article.","input_schema":{"type":"object","properties":{)"
      R"("title":{"type":"string","description":"Article title."},)"
      R"("authors":{"type":"array","items":{"type":"string"},"description":"Author names in article order."},)"
      R"("year":{"anyOf":[{"type":"integer"},{"type":"null"}],"description":"Publication year, or null if unavailable."},)"
      R"("journal":{"type":"string","description":"Journal or source name."},)"
      R"("doi":{"type":"string","description":"DOI, without URL prefix if possible."},)"
      R"("volume":{"type":"string","description":"Journal volume, if available."},)"
      R"("issue":{"type":"string","description":"Journal issue number, if available."},)"
      R"("pages":{"type":"string","description":"Article page range or e-location, if available."},)"
      R"("abstract":{"type":"string","description":"Concise structured summary of the paper's abstract/main objective."},)"
      R"("keywords":{"type":"array","items":{"type":"string"},"description":"Key terms, methods, conditions, populations, or outcomes."},)"
      R"("study_type":{"type":"string","description":"Study design, e.g. RCT, cohort study, systematic review, case report."},)"
      R"("study_type_category":{"type":"string","enum":["meta_analysis","systematic_review","rct","cohort","case_control","cross_sectional","case_report","guideline","narrative_review","other"],"description":"Best single canonical study-type category for faceting."},)"
      R"("key_findings":{"type":"array","items":{"type":"string"},"description":"Short bullet-like findings supported by the article text."}},)"
      R"("required":["title","authors","year","journal","doi","volume","issue","pages","abstract","keywords","study_type","study_type_category","key_findings"],"additionalProperties":false}}],)"
      R"("tool_choice":{"type":"tool","name":"save_information_card"},)"
      R"("messages":[{"role":"user","content":"You are extracting metadata and clinically useful study notes from one uploaded medical literature PDF. Use only the text below. If a field is not available, return an empty string, empty array, or null year. Keep volume, issue, and pages as bibliographic strings when present. Keep key_findings concise and evidence-grounded. For study_type_category, choose the single best canonical category from this list:\n)"
      R"(- meta_analysis: 統合分析\n- systematic_review: 系統綜述\n- rct: RCT\n- cohort: 世代研究\n- case_control: 病例對照\n- cross_sectional: 橫斷面\n- case_report: 病例報告·系列\n- guideline: 臨床指引\n- narrative_review: 敘述性綜述\n- other: 其他)"
      R"(\n\nPDF text:\nRésumé \"quoted\"\n\tline 2"}]})";
  EXPECT_EQ(request.body, expected);
}

TEST_F(AIClientTest, ReviewRequestBody) {
  api.push(FakeMessagesApi::text({"x"}));
  client().review_apa(sample_reference(), "Chen, A. (2021). Draft – “é”.");
  // The prompt embeds the record as JSON written with ", " and ": " separators. It holds only
  // bibliographic fields plus draft_apa. That JSON is escaped a second time as message content, so
  // the title's quote becomes \\\" in the body.
  const std::string expected =
      R"({"model":"test-model","max_tokens":500,"messages":[{"role":"user","content":"Review this APA 7th journal-article citation. Correct only formatting, author initials, year placement, title/journal/volume/issue/pages punctuation, and DOI URL. Do not add facts not present in the JSON. Return only the final citation as plain text. Do not use Markdown, bullets, XML, or explanations.\n\n)"
      R"({\"title\": \"Effect of \\\"tea\\\" on sleep\", \"authors\": [\"Chen, A.\", \"王小明\"], \"year\": 2021, \"journal\": \"醫學雜誌\", \"doi\": \"10.1000/xyz\", \"volume\": \"12\", \"issue\": \"3\", \"pages\": \"45-67\", \"draft_apa\": \"Chen, A. (2021). Draft – “é”.\"}"}]})";
  EXPECT_EQ(sent_body(), expected);
}

TEST_F(AIClientTest, ClassificationRequestBody) {
  api.push(FakeMessagesApi::tool_use("save_study_type_category", {{"study_type_category", "cohort"}}));
  ReferenceRecord reference = sample_reference();
  reference.year.reset();
  client().classify_study_type_category(reference);
  // Unlike the review, the classification prompt carries the whole record, including storage paths
  // and derived fields. The reset year is sent as null.
  const std::string expected =
      R"({"model":"test-model","max_tokens":120,"tools":[{"name":"save_study_type_category","description":"Return the single best canonical Carrel study-type category.","input_schema":{"type":"object","properties":{"study_type_category":{"type":"string","enum":["meta_analysis","systematic_review","rct","cohort","case_control","cross_sectional","case_report","guideline","narrative_review","other"],"description":"Best single canonical study-type category."}},"required":["study_type_category"],"additionalProperties":false}}],)"
      R"("tool_choice":{"type":"tool","name":"save_study_type_category"},)"
      R"("messages":[{"role":"user","content":"Classify this medical reference into exactly one canonical study-type category. Use the most specific category supported by the title, abstract, keywords, and existing study_type. If uncertain, choose other.\n\nAllowed categories:\n)"
      R"(- meta_analysis: 統合分析\n- systematic_review: 系統綜述\n- rct: RCT\n- cohort: 世代研究\n- case_control: 病例對照\n- cross_sectional: 橫斷面\n- case_report: 病例報告·系列\n- guideline: 臨床指引\n- narrative_review: 敘述性綜述\n- other: 其他)"
      R"(\n\nReference JSON:\n{\"id\": \"0123456789abcdef0123456789abcdef\", \"title\": \"Effect of \\\"tea\\\" on sleep\", \"authors\": [\"Chen, A.\", \"王小明\"], \"year\": null, \"journal\": \"醫學雜誌\", \"doi\": \"10.1000/xyz\", \"volume\": \"12\", \"issue\": \"3\", \"pages\": \"45-67\", )"
      R"(\"abstract\": \"A prospective cohort study.\", \"keywords\": [\"sleep\"], \"study_type\": \"prospective cohort study\", \"study_type_category\": \"cohort\", \"key_findings\": [], \"pdf_path\": \"/data/raw/x/a.pdf\", \"fulltext_path\": \"/data/raw/x/a.txt\", \"created_at\": \"2026-01-02T03:04:05+00:00\", \"chunks_count\": 4, \"card_source\": \"model\", \"card_pending\": false, \"ocr_pages\": 0, \"notices\": []}"}]})";
  EXPECT_EQ(sent_body(), expected);
}

TEST_F(AIClientTest, AnswerRequestBody) {
  api.push(FakeMessagesApi::text({"答案 [1]"}));
  RetrievedContext second = context(2, "ref-b", 7);
  second.title.clear();
  second.authors.clear();
  second.year.reset();
  second.journal.clear();
  client().answer("茶對睡眠？", {context(1, "ref-a", 3), second}, {{"user", "Hi"}, {"assistant", "Hello\nthere"}});
  // The rules go in the system field, and the user message is JSON of the question, the history
  // and the sources. source_number is the context_index, and the second source's empty fields are
  // sent as "", [] and null. pages is null, and score and snippet are not sent.
  const std::string expected =
      R"({"model":"test-model","max_tokens":1400,"system":"You are Carrel's medical-literature RAG assistant.\n\nHighest priority: prevent hallucination. Use only the supplied retrieved sources.\nDo not use outside knowledge, prior training knowledge, or chat history as factual evidence.\nChat history may only help interpret follow-up wording, never as a source.\n\nRules:\n)"
      R"(- If the supplied sources do not answer the question, say exactly: 資訊不足：目前檢索到的來源不足以回答這個問題。\n- Every factual claim or conclusion must include one or more source markers like [1] or [2].\n- Put citation markers at the end of each factual sentence or bullet.\n- Cite only source numbers that appear in the supplied sources.\n- A source's \"pages\" tell where its text stands in the article; when you point to a specific passage, you may add its page after the marker, like [1] (p. 5).\n- Put text in quotation marks only when it is copied word for word from the source you cite.\n- A source with \"notices\" has been retracted, corrected or flagged since it was published: whenever you use a retracted or withdrawn source, say so next to its marker.\n- Do not use Markdown tables. Use short paragraphs or bullets.\n- Do not invent authors, years, statistics, outcomes, recommendations, or mechanisms.\n- Do not give personalized diagnosis or treatment advice beyond what sources state.\n- Answer in the same language as the user's question unless the user explicitly asks otherwise.\n- Be concise and evidence-grounded.\n",)"
      R"("messages":[{"role":"user","content":"{\"question\": \"茶對睡眠？\", \"history\": [{\"role\": \"user\", \"content\": \"Hi\"}, {\"role\": \"assistant\", \"content\": \"Hello\\nthere\"}], \"sources\": [)"
      R"({\"source_number\": 1, \"reference_id\": \"ref-a\", \"title\": \"Title ref-a\", \"authors\": [\"Lin, C.\"], \"year\": 2020, \"journal\": \"J\", \"chunk_index\": 3, \"pages\": null, \"text\": \"Chunk text 1\"}, )"
      R"({\"source_number\": 2, \"reference_id\": \"ref-b\", \"title\": \"\", \"authors\": [], \"year\": null, \"journal\": \"\", \"chunk_index\": 7, \"pages\": null, \"text\": \"Chunk text 2\"}]}"}]})";
  EXPECT_EQ(sent_body(), expected);
}

TEST_F(AIClientTest, ExtractionClipsThePaperTextByCodePoints) {
  // Each of the 200000 CJK characters takes three bytes in UTF-8, so the 180000 limit must count
  // code points. The text sent is exactly the first 180000 characters, none of them split.
  const std::string long_text = text::to_utf8(std::u32string(200000, U'字'));
  api.push(FakeMessagesApi::tool_use("save_information_card", ordered_json::object()));
  client().extract_record(long_text);
  std::string prompt = sent_prompt();
  const std::string head = "\n\nPDF text:\n";
  std::string sent = prompt.substr(prompt.find(head) + head.size());
  EXPECT_EQ(text::length(sent), 180000u);
  EXPECT_EQ(sent, text::slice(long_text, 0, 180000));

  // A text under the limit is sent whole, including its surrounding spaces and newline. This
  // second call is request 1.
  ScopedEnv max_chars("CARREL_CLAUDE_MAX_CHARS", "1000");
  api.push(FakeMessagesApi::tool_use("save_information_card", ordered_json::object()));
  client().extract_record("  short text, sent whole \n");
  std::string short_prompt = api.requests().at(1).json()["messages"][0]["content"].get<std::string>();
  EXPECT_EQ(short_prompt.substr(short_prompt.find(head) + head.size()), "  short text, sent whole \n");
}

// ---- Reading replies ---------------------------------------------------------------------------

TEST_F(AIClientTest, CardFromToolInput) {
  struct Case {
    ordered_json input;
    std::string expected;  // the card as JSON, or the start of the validation error
  };
  // The card from empty input: empty strings and lists, year null, and study_type_category
  // "other".
  const std::string empty_card =
      R"({"title":"","authors":[],"year":null,"journal":"","doi":"","volume":"","issue":"","pages":"","abstract":"","keywords":[],"study_type":"","study_type_category":"other","key_findings":[]})";
  // Nulls for year and category count as absent. The category is trimmed, lower-cased and has its
  // hyphen turned into an underscore; anything outside the canonical names, even the label the
  // prompt lists for one, becomes "other". A year given as a numeric string or a whole float is
  // accepted, and a fractional one is rejected. Unknown fields and wrong types raise
  // InformationCardError.
  for (const Case& c : std::vector<Case>{
           {ordered_json::object(), empty_card},
           {{{"year", nullptr}, {"study_type_category", nullptr}}, empty_card},
           {{{"study_type_category", " Meta-Analysis "}}, R"("study_type_category":"meta_analysis")"},
           {{{"study_type_category", "RCT"}}, R"("study_type_category":"rct")"},
           {{{"study_type_category", "統合分析"}}, R"("study_type_category":"other")"},
           {{{"year", 2019}, {"title", "T"}, {"authors", {"A", "B"}}},
            R"({"title":"T","authors":["A","B"],"year":2019,)"},
           {{{"year", "2020"}}, R"("year":2020,)"},
           {{{"year", 2020.0}}, R"("year":2020,)"},
           {{{"year", 2020.5}}, "Invalid information card: field \"year\""},
           {{{"notes", "x"}}, "Invalid information card: unknown field \"notes\"."},
           {{{"title", nullptr}}, "Invalid information card: field \"title\" must be text."},
           {{{"volume", 12}}, "Invalid information card: field \"volume\" must be text."},
           {{{"keywords", nullptr}}, "Invalid information card: field \"keywords\" must be a list of texts."},
           {{{"authors", "A"}}, "Invalid information card: field \"authors\" must be a list of texts."},
           {{{"key_findings", {"ok", nullptr}}},
            "Invalid information card: field \"key_findings\" must be a list of texts."},
       }) {
    SCOPED_TRACE(c.input.dump());
    api.push(FakeMessagesApi::tool_use("save_information_card", c.input));
    try {
      // On success the expected text need only occur somewhere in the card's JSON. On failure the
      // message must begin with it, which rfind at position 0 checks.
      std::string card = to_json(client().extract_record("text")).dump();
      EXPECT_NE(card.find(c.expected), std::string::npos) << card;
    } catch (const InformationCardError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.expected, 0), 0u) << e.what();
    }
  }
}

TEST_F(AIClientTest, ExtractionReadsTheFirstMatchingToolCallOrRaises) {
  // Text blocks, a different tool, and a matching tool whose input is not an object are passed
  // over. The first matching call with an object input gives the card, and the later one is
  // ignored.
  ordered_json blocks = ordered_json::array({
      {{"type", "text"}, {"text", "Here is the card."}},
      {{"type", "tool_use"}, {"name", "other_tool"}, {"input", {{"title", "wrong tool"}}}},
      {{"type", "tool_use"}, {"name", "save_information_card"}, {"input", "not an object"}},
      {{"type", "tool_use"}, {"name", "save_information_card"}, {"input", {{"title", "first"}}}},
      {{"type", "tool_use"}, {"name", "save_information_card"}, {"input", {{"title", "second"}}}},
  });
  api.push(FakeMessagesApi::content(blocks));
  EXPECT_EQ(client().extract_record("text").title, "first");

  // A text-only reply, content that is not an array, and a call to another tool all raise the same
  // response error.
  for (const auto& reply :
       {FakeMessagesApi::text({"I cannot use tools."}), FakeMessagesApi::raw(200, R"({"content": "nope"})"),
        FakeMessagesApi::tool_use("save_study_type_category", {{"title", "x"}})}) {
    api.push(reply);
    try {
      client().extract_record("text");
      ADD_FAILURE() << "no response error for " << reply.body;
    } catch (const AIClientResponseError& e) {
      EXPECT_STREQ(e.what(), "Claude did not return the required information-card tool call.");
    }
  }
}

TEST_F(AIClientTest, ReviewJoinsTextBlocksOrFallsBackToTheDraft) {
  struct Case {
    FakeMessagesApi::Reply reply;
    std::string expected;
  };
  // Tool blocks and blank text blocks are ignored, and the rest combine, trimmed, into "Chen, A.
  // (2021). Sleep.". With no usable text, the draft comes back unchanged instead of an error.
  ordered_json mixed = ordered_json::array({{{"type", "text"}, {"text", "  Chen, A. (2021).  "}},
                                            {{"type", "tool_use"}, {"name", "x"}, {"input", ordered_json::object()}},
                                            {{"type", "text"}, {"text", " \n "}},
                                            {{"type", "text"}, {"text", "\nSleep. "}}});
  for (const Case& c :
       std::vector<Case>{{FakeMessagesApi::content(mixed), "Chen, A. (2021). Sleep."},
                         {FakeMessagesApi::text({}), "Draft."},
                         {FakeMessagesApi::text({"   "}), "Draft."},
                         {FakeMessagesApi::raw(200, "{}"), "Draft."},
                         {FakeMessagesApi::tool_use("save_information_card", ordered_json::object()), "Draft."}}) {
    api.push(c.reply);
    EXPECT_EQ(client().review_apa(sample_reference(), "Draft."), c.expected) << c.reply.body;
  }
}

TEST_F(AIClientTest, ClassificationReadsTheToolOrInfersFromTheRecord) {
  struct Case {
    FakeMessagesApi::Reply reply;
    std::string expected;
  };
  // The tool's category is normalized as on the card, and an unknown or absent one gives "other".
  // Without the right tool call, the category is inferred from the record, whose study_type
  // "prospective cohort study" gives "cohort".
  for (const Case& c : std::vector<Case>{
           {FakeMessagesApi::tool_use("save_study_type_category", {{"study_type_category", "Case-Control"}}),
            "case_control"},
           {FakeMessagesApi::tool_use("save_study_type_category", {{"study_type_category", "unknown"}}), "other"},
           {FakeMessagesApi::tool_use("save_study_type_category", ordered_json::object()), "other"},
           {FakeMessagesApi::text({"It is a cohort study."}), "cohort"},  // inferred from study_type
           {FakeMessagesApi::tool_use("save_information_card", {{"study_type_category", "rct"}}), "cohort"},
       }) {
    api.push(c.reply);
    EXPECT_EQ(client().classify_study_type_category(sample_reference()), c.expected) << c.reply.body;
  }
}

// ---- Failures of the call itself -----------------------------------------------------------------

TEST_F(AIClientTest, ProviderFailuresSayWhatHappenedWithoutTheKey) {
  struct Case {
    FakeMessagesApi::Reply reply;
    std::vector<std::string> expected_parts;
  };
  // The message names the HTTP status. For a JSON error it also gives the type and message, with
  // the key replaced by "[redacted]". A non-JSON error body is quoted as received, and a 200 reply
  // that is not valid JSON is reported as not a JSON object.
  for (const Case& c : std::vector<Case>{
           {FakeMessagesApi::error(401, "authentication_error", "invalid x-api-key sk-test-key"),
            {"HTTP 401", "authentication_error: invalid x-api-key [redacted]"}},
           {FakeMessagesApi::error(529, "overloaded_error", "Overloaded"),
            {"HTTP 529", "overloaded_error: Overloaded"}},
           {FakeMessagesApi::raw(502, "<html>Bad gateway</html>", "text/html"),
            {"HTTP 502", "<html>Bad gateway</html>"}},
           {FakeMessagesApi::raw(200, "{\"content\": [", "application/json"), {"not a JSON object"}},
       }) {
    api.push(c.reply);
    try {
      client().review_apa(sample_reference(), "Draft.");
      ADD_FAILURE() << "no failure for " << c.reply.body;
    } catch (const ModelCallError& e) {
      std::string message = e.what();
      for (const auto& part : c.expected_parts) EXPECT_NE(message.find(part), std::string::npos) << message;
      EXPECT_EQ(message.find("sk-test-key"), std::string::npos) << message;
    }
  }
}

TEST_F(AIClientTest, KeysShorterThanTheMarkAreRedactedToo) {
  // Short keys may occur within "[redacted]" itself, and in every word of a message.
  for (const std::string key : {"e", "red", "t"}) {
    api.push(FakeMessagesApi::error(401, "authentication_error", "invalid x-api-key " + key));
    try {
      DirectClaudeClient(key, api.base_url()).review_apa(sample_reference(), "Draft.");
      ADD_FAILURE() << "no failure";
    } catch (const ModelCallError& e) {
      std::string message = e.what();
      // 10 is the length of "[redacted]".
      for (std::size_t at; (at = message.find("[redacted]")) != std::string::npos;) message.erase(at, 10);
      EXPECT_EQ(message.find(key), std::string::npos) << e.what();
    }
  }
}

TEST_F(AIClientTest, TimeOutAndRefusedConnectionAreReported) {
  // The expected message shows the reply is held back longer than the 300 ms time-out. The limit
  // is reported in seconds, so 300 ms reads "0.3".
  api.push(FakeMessagesApi::text({"late"}).delayed(10));
  try {
    client(std::chrono::milliseconds(300)).review_apa(sample_reference(), "Draft.");
    ADD_FAILURE() << "no time-out";
  } catch (const ModelCallError& e) {
    EXPECT_STREQ(e.what(), "The model request timed out after 0.3 seconds.");
  }

  // Nothing listens on a free port, so the connection fails before any reply, and the message
  // starts with the general failure prefix.
  DirectClaudeClient nowhere("sk-test-key", "http://127.0.0.1:" + std::to_string(testing::free_port()));
  try {
    nowhere.answer("q", {context(1, "r")});
    ADD_FAILURE() << "no connection failure";
  } catch (const ModelCallError& e) {
    std::string message = e.what();
    EXPECT_EQ(message.rfind("The model request failed: ", 0), 0u) << message;
    EXPECT_EQ(message.find("sk-test-key"), std::string::npos);
  }
}

// ---- Grounded answers --------------------------------------------------------------------------

TEST_F(AIClientTest, AnswerWithoutContextsMakesNoCall) {
  // With no sources, the fixed insufficient answer is returned and no request reaches the server.
  AnswerResult result = client().answer("What?", {});
  EXPECT_EQ(result.answer, kInsufficientAnswer);
  EXPECT_TRUE(result.citations.empty());
  EXPECT_EQ(api.request_count(), 0u);
}

TEST_F(AIClientTest, AnswersAreGroundedOrInsufficient) {
  struct Case {
    std::vector<std::string> reply;
    std::string expected_answer;
    std::vector<std::string> expected_references;
  };
  const std::string insufficient = kInsufficientAnswer;
  // An empty or blank reply, markers only to an absent source such as [9], or no marker at all
  // give kInsufficientAnswer with no citations. A reply that opens like kInsufficientAnswer, or
  // contains "insufficient information" in any case, is kept as written, and its markers still
  // cite. Otherwise lines are trimmed, and each unmarked line gets the answer's first marker. In
  // the last case that marker is [3]; [3] and [1] both belong to ref-a, so they yield one
  // citation.
  for (const Case& c : std::vector<Case>{
           {{}, insufficient, {}},
           {{"  ", "\n"}, insufficient, {}},
           {{"Tea helps [9]."}, insufficient, {}},
           {{"Tea helps sleep."}, insufficient, {}},
           {{"資訊不足：只有 [2] 提到茶。", "另一行"}, "資訊不足：只有 [2] 提到茶。\n另一行", {"ref-b"}},
           {{"There is INSUFFICIENT Information here."}, "There is INSUFFICIENT Information here.", {}},
           {{" Finding A [2] ", "Finding B  "}, "Finding A [2]\nFinding B [2]", {"ref-b"}},
           {{"- Tea [3] and [1].\n- Coffee"}, "- Tea [3] and [1].\n- Coffee [3]", {"ref-a"}},
       }) {
    api.push(FakeMessagesApi::text(c.reply));
    AnswerResult result = client().answer("q", {context(1, "ref-a"), context(2, "ref-b"), context(3, "ref-a", 5)});
    EXPECT_EQ(result.answer, c.expected_answer);
    std::vector<std::string> references;
    for (const auto& citation : result.citations) references.push_back(citation.reference_id);
    EXPECT_EQ(references, c.expected_references) << c.expected_answer;
  }
}

TEST(GroundedAnswer, EnsureLineCitations) {
  // 80 ASCII characters between the stars is the longest bold line left alone as a heading, so 81
  // gets a marker. 80 CJK characters, 240 bytes, still count as a heading, which shows the limit
  // is in code points.
  const std::string bold80 = "**" + std::string(80, 'x') + "**";
  const std::string bold81 = "**" + std::string(81, 'x') + "**";
  const std::string bold80_cjk = "**" + text::to_utf8(std::u32string(80, U'粗')) + "**";
  struct Case {
    std::string input;
    std::string expected;
  };
  // Nothing changes without markers, or when the text opens with the words of kInsufficientAnswer.
  // Blank lines, rules, "#" headings and short bold lines get no marker. A line before the first
  // marked one also receives that marker, with "[01]" copied as written. A bold line with a lone
  // star inside is ordinary text. Every listed control and Unicode line or paragraph separator
  // ends a line and becomes "\n", and trailing whitespace and a final newline are removed.
  for (const Case& c : std::vector<Case>{
           {"No markers at all.", "No markers at all."},
           {"資訊不足 [1]\nline", "資訊不足 [1]\nline"},
           {"Finding A [2]\nFinding B", "Finding A [2]\nFinding B [2]"},
           {"Intro\nDetail [01]", "Intro [01]\nDetail [01]"},
           {"**Summary**\n- bullet\n---\n# Head\n\n  \nEnd [4]",
            "**Summary**\n- bullet [4]\n---\n# Head\n\n  \nEnd [4]"},
           {bold80 + "\n" + bold81 + "\n" + bold80_cjk + "\nx [1]",
            bold80 + "\n" + bold81 + " [1]\n" + bold80_cjk + "\nx [1]"},
           {"** bold * star **\nx [1]", "** bold * star ** [1]\nx [1]"},
           {"a\r\nb\rc\vd\fe\x1c"
            "f\x1dg\x1eh [1]",
            "a [1]\nb [1]\nc [1]\nd [1]\ne [1]\nf [1]\ng [1]\nh [1]"},
           {"a\u0085b\u2028c\u2029d [1]\n", "a [1]\nb [1]\nc [1]\nd [1]"},
           {"trailing  \t\nx [1]", "trailing [1]\nx [1]"},
       }) {
    EXPECT_EQ(ensure_line_citations(c.input), c.expected) << c.input;
  }
}

TEST(GroundedAnswer, BuildCitationsOrderAndDeduplication) {
  // Scores fall from source 1 to source 4, and sources 1 and 4 share ref-a.
  std::vector<RetrievedContext> contexts = {context(1, "ref-a", 0, 0.9), context(2, "ref-b", 1, 0.8),
                                            context(3, "ref-c", 2, 0.7), context(4, "ref-a", 8, 0.6)};
  auto ids = [&](const std::string& answer) {
    std::vector<std::string> out;
    for (const auto& c : build_citations(answer, contexts))
      out.push_back(c.reference_id + "#" + std::to_string(c.chunk_index));
    return out;
  };
  // Citations follow the order of first mention, one per reference. In the second answer [4]
  // claims ref-a first, so the later [1] adds nothing.
  EXPECT_EQ(ids("x [3] y [1] z [3]"), (std::vector<std::string>{"ref-c#2", "ref-a#0"}));
  EXPECT_EQ(ids("[4] then [1]"), (std::vector<std::string>{"ref-a#8"}));
  // "[01]" reads as 1, and out-of-range and overflowing numbers are skipped. The full-width digit
  // in the last marker reads as 2, giving ref-b.
  EXPECT_EQ(ids("[01] [7] [99999999999999999999999] [２]"), (std::vector<std::string>{"ref-a#0", "ref-b#1"}));
  // Empty brackets, letters and parentheses are not markers.
  EXPECT_TRUE(ids("[] [a] (1)").empty());

  auto citations = build_citations("[4]", contexts);
  ASSERT_EQ(citations.size(), 1u);
  // A citation's JSON holds these fields in this order; chunk_id, text and journal are left out.
  EXPECT_EQ(
      to_json(citations[0]).dump(),
      R"({"reference_id":"ref-a","title":"Title ref-a","authors":["Lin, C."],"year":2020,"score":0.6,"snippet":"Snippet 4","chunk_index":8})");
}

TEST(GroundedAnswer, TrimHistory) {
  std::vector<ChatTurn> history = {
      {"user", "turn 1"}, {"assistant", "turn 2"},       {"user", "turn 3"}, {"system", "turn 4"},
      {"User", "turn 5"}, {" assistant ", "  turn 6  "}, {"user", "   "},    {"user", "  " + std::string(2000, 'q')}};
  // Only roles that read exactly "user" or "assistant" once trimmed survive, so "system" and
  // "User" go, along with blank contents. The oldest turns are also dropped, so the history sent
  // starts at turn 3.
  std::vector<ChatTurn> sent = trim_history(history);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].content, "turn 3");
  EXPECT_EQ(sent[1].role, "assistant");
  EXPECT_EQ(sent[1].content, "turn 6");
  // Contents are trimmed before being clipped to 1500 characters, so all 1500 are "q". The CJK
  // case shows the count is in code points.
  EXPECT_EQ(sent[2].content, std::string(1500, 'q'));
  EXPECT_EQ(trim_history({{"user", text::to_utf8(std::u32string(1600, U'問'))}})[0].content,
            text::to_utf8(std::u32string(1500, U'問')));
}

TEST(GroundedAnswer, InformationInsufficient) {
  EXPECT_TRUE(information_insufficient_answer(kInsufficientAnswer));
  // "insufficient information" matches in any case, but the same words in another order do not.
  EXPECT_TRUE(information_insufficient_answer("There is Insufficient Information."));
  EXPECT_FALSE(information_insufficient_answer("Information is insufficient."));
}

// ---- Interface defaults ------------------------------------------------------------------------

TEST(AIClientDefaults, OperationsWithoutAModel) {
  // Only extract_record is overridden, so the rest run the AIClient defaults. The review returns
  // the draft, and the category is inferred from study_type, or from the keywords once study_type
  // and abstract are emptied; there meta-analysis wins over systematic review. An answer gets the
  // insufficient text without sources, a different fixed text with them, and never citations.
  struct CardOnly : AIClient {
    InformationCard extract_record(const std::string&) override { return {}; }
  } client;
  ReferenceRecord reference = sample_reference();
  EXPECT_EQ(client.review_apa(reference, "Draft."), "Draft.");
  EXPECT_EQ(client.classify_study_type_category(reference), "cohort");
  reference.study_type = "";
  reference.abstract = "";
  reference.keywords = {"Systematic review and meta-analysis"};
  EXPECT_EQ(client.classify_study_type_category(reference), "meta_analysis");
  EXPECT_EQ(client.answer("q", {}).answer, kInsufficientAnswer);
  AnswerResult with_sources = client.answer("q", {context(1, "r")});
  EXPECT_EQ(with_sources.answer, "資訊不足：目前無法產生可靠且帶引用的回答。");
  EXPECT_TRUE(with_sources.citations.empty());
}

}  // namespace
}  // namespace carrel
