// The one place that reads the backend's environment variables. Each reader knows its variable's
// default and reading rule and reads the environment afresh at every call, so a setting changed
// (for instance by the ".env" file of the AI client) takes effect at its next use.
// Every access to the process environment goes through env_get/env_set, which share one lock:
// thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace carrel {

// Raw access. A variable counts as present when it exists, even if empty.
std::optional<std::string> env_get(const std::string& name);
void env_set(const std::string& name, const std::string& value);
// Sets the variable only when it is not present; returns true when it was set.
bool env_set_if_absent(const std::string& name, const std::string& value);
// Lays the entries of settings files over the environment. An entry sets its variable unless the
// variable was set otherwise (given to the process, or changed since by someone other than the
// files); a variable the files set before and no entry names any more is removed. So a settings
// file edited while the program runs takes effect, and the environment always wins.
void env_apply_file_entries(const std::vector<std::pair<std::string, std::string>>& entries);
// True when the variable's present value is the one a settings file gave it.
bool env_set_by_files(const std::string& name);

namespace settings {

inline constexpr const char* kDefaultEmbeddingModel = "sentence-transformers/paraphrase-multilingual-MiniLM-L12-v2";
inline constexpr const char* kDefaultAnthropicModel = "claude-sonnet-4-6";

std::string host();                             // CARREL_HOST, untrimmed, default "127.0.0.1"
std::string port_text();                        // CARREL_PORT, trimmed, default "8000"
std::optional<std::string> parent_pid_text();   // CARREL_PARENT_PID, trimmed; absent stays absent
std::optional<std::string> sidecar_log_path();  // CARREL_SIDECAR_LOG, untrimmed; absent means the default
std::optional<std::string> data_dir();          // CARREL_DATA_DIR, untrimmed
std::optional<std::string> env_file();          // CARREL_ENV_FILE, untrimmed; empty counts as absent
std::string model_cache_dir();                  // CARREL_MODEL_CACHE_DIR, trimmed; empty means the library default
bool preload_embeddings();                      // CARREL_PRELOAD_EMBEDDINGS is "1", "yes" or "true"
std::string embedding_model();                  // CARREL_EMBEDDING_MODEL, empty gives the default
std::string hf_endpoint();  // HF_ENDPOINT, trimmed, trailing "/" removed, default "https://huggingface.co"
bool hf_hub_offline();      // HF_HUB_OFFLINE is "1", "true", "yes" or "on" (any case)
double rag_min_score();     // CARREL_RAG_MIN_SCORE, default 0.25
double search_min_score();  // CARREL_SEARCH_MIN_SCORE, falling back to CARREL_RAG_MIN_SCORE
int search_top_k();         // CARREL_SEARCH_TOP_K, default 50, clamped to 10..200
// CARREL_MAX_UPLOAD_MB (whole MiB, default 512, at least 1): the largest PDF an import accepts.
std::size_t max_upload_bytes();
// The work one PDF may take: CARREL_PDF_MAX_PAGES (default 5000, at least 1) pages,
// CARREL_PDF_MAX_TEXT_MB (whole MiB, default 50, at least 1) of extracted text and
// CARREL_PDF_TIME_LIMIT_SECONDS (default 120, clamped to 0.01..86400) to read its text.
int pdf_max_pages();
std::size_t pdf_max_text_bytes();
double pdf_time_limit_seconds();
// Text recognition of pages without a usable text layer: CARREL_OCR is not "0", "no", "off" or
// "false" (trimmed, any case); CARREL_OCR_LANGUAGES (trimmed, Tesseract's "eng+chi_tra" form) is
// the one language set every page is read with, empty for English and then, on a page that shows
// CJK script, English with Chinese; CARREL_OCR_PAGE_SECONDS (default 60, clamped to 0.01..3600) is
// the time one page's recognition may take.
bool ocr_enabled();
std::string ocr_languages();
double ocr_page_seconds();
// CARREL_RETRIEVAL is "semantic" (trimmed, any case): rank by meaning alone, not words and meaning.
bool semantic_retrieval_only();
std::string ai_mode();              // CARREL_AI_MODE lower-cased, default "direct"
std::string proxy_url();            // CARREL_PROXY_URL, trimmed, empty when absent
std::string proxy_token();          // CARREL_PROXY_TOKEN, trimmed, empty when absent
std::string anthropic_api_key();    // ANTHROPIC_API_KEY, trimmed, empty when absent
std::string anthropic_model();      // ANTHROPIC_MODEL, default kDefaultAnthropicModel
int claude_max_chars();             // CARREL_CLAUDE_MAX_CHARS, default 180000, at least 1000
bool crossref_lookup_enabled();     // CARREL_CROSSREF_LOOKUP not "0", "no", "off", "false"
std::string crossref_mailto();      // CARREL_CROSSREF_MAILTO, default empty
double crossref_timeout_seconds();  // CARREL_CROSSREF_TIMEOUT_SECONDS, default 4, clamped to 0.5..30
// CARREL_NOTICE_CHECK_INTERVAL_SECONDS: the pause between two notice requests, default 1 (Crossref's
// polite rate), clamped to 0..3600.
double notice_check_interval_seconds();
// CARREL_CROSSREF_BASE_URL, trimmed, trailing "/" removed; empty or absent gives the public API.
std::string crossref_base_url();
// CARREL_ALLOWED_ORIGINS, comma separated; the default holds the shell's page origin, and the
// development server's addresses too when CARREL_DEV is "1".
std::vector<std::string> allowed_origins();

// Reading rules shared by the readers above, exposed for tests and other components.
// Both trim the text first and accept single underscores between digits ("1_000").
// A decimal number with optional sign, fraction and exponent, or "nan", "inf", "infinity" in any
// letter case; anything else (hexadecimal, other text) gives nothing.
std::optional<double> parse_number(const std::string& text);
// A decimal integer with optional sign that fits a long long; anything else gives nothing.
std::optional<long long> parse_integer(const std::string& text);

}  // namespace settings
}  // namespace carrel
