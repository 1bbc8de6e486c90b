// Environment readers. The lock makes getenv/setenv safe to mix across threads (glibc's are not).
#include "settings.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>

#include "text.hpp"

namespace carrel {
namespace {

// A function-local static is constructed on first use, so it is ready even for callers that run
// during static initialisation.
std::mutex& env_mutex() {
  static std::mutex m;
  return m;
}

// A variable that is present but blank gives empty text, not the fallback. For example,
// CARREL_PORT set to a single space gives "".
std::string trimmed_or(const char* name, const std::string& fallback) {
  auto v = env_get(name);
  return v ? text::trim(*v) : fallback;
}

// Numbers may group their digits with single underscores between two digits ("1_000"); drops them,
// or gives nothing when an underscore stands anywhere else.
std::optional<std::string> strip_digit_underscores(const std::string& s) {
  // "1_000" becomes "1000". "_1", "1_", "1__0" and "a_1" give nothing, because each underscore
  // needs a digit on both sides.
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '_') {
      out += s[i];
      continue;
    }
    bool ok = i > 0 && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i - 1])) &&
              std::isdigit(static_cast<unsigned char>(s[i + 1]));
    if (!ok) return std::nullopt;
  }
  return out;
}

}  // namespace

// The value is copied while the lock is held, because getenv's pointer may be invalidated by a
// later setenv. A variable set to empty text returns "", not nullopt.
std::optional<std::string> env_get(const std::string& name) {
  std::lock_guard lock(env_mutex());
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

void env_set(const std::string& name, const std::string& value) {
  std::lock_guard lock(env_mutex());
  ::setenv(name.c_str(), value.c_str(), 1);
}

// The test and the write happen under one lock, so no other thread can set the variable in
// between.
bool env_set_if_absent(const std::string& name, const std::string& value) {
  std::lock_guard lock(env_mutex());
  if (std::getenv(name.c_str())) return false;
  ::setenv(name.c_str(), value.c_str(), 1);
  return true;
}

namespace {

// What the settings files set, as they set it (guarded by the environment lock).
std::map<std::string, std::string>& file_values() {
  // Each entry records a name and value that the files set. This lets a later merge tell its own
  // values apart from values set by the user or the program.
  static std::map<std::string, std::string> values;
  return values;
}

}  // namespace

// The result is true only while the current value is still exactly what the files wrote.
bool env_set_by_files(const std::string& name) {
  std::lock_guard lock(env_mutex());
  auto it = file_values().find(name);
  const char* now = std::getenv(name.c_str());
  return it != file_values().end() && now && now == it->second;
}

// The function works in three passes under the lock: it forgets file values that something else
// has changed or removed, unsets file values the files no longer give, and then sets the wanted
// values. Example: A is absent and the files give A=1, so A is set and recorded. If the user later
// sets A=2, the next merge forgets A and leaves 2 alone. If the files drop A while it is still 1,
// A is unset.
void env_apply_file_entries(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::lock_guard lock(env_mutex());
  std::map<std::string, std::string>& from_files = file_values();
  // A variable whose value is no longer the files' own was set otherwise since: it is not theirs.
  for (auto it = from_files.begin(); it != from_files.end();) {
    const char* now = std::getenv(it->first.c_str());
    if (now && now == it->second)
      ++it;
    else
      it = from_files.erase(it);
  }
  // Building the map from entries keeps the first entry of a repeated name.
  std::map<std::string, std::string> wanted(entries.begin(), entries.end());
  for (auto it = from_files.begin(); it != from_files.end();) {
    if (wanted.count(it->first)) {
      ++it;
      continue;
    }
    ::unsetenv(it->first.c_str());
    it = from_files.erase(it);
  }
  for (const auto& [name, value] : wanted) {
    // A variable that is present but was not set by the files belongs to another source and is
    // left as it is.
    if (!from_files.count(name) && std::getenv(name.c_str())) continue;
    ::setenv(name.c_str(), value.c_str(), 1);
    from_files[name] = value;
  }
}

namespace settings {

// The text is trimmed and its underscores removed; then a sign and at least one digit are
// required. "+1_000" gives 1000, while "1e3", "-" and " " give nothing.
std::optional<long long> parse_integer(const std::string& raw) {
  auto s = strip_digit_underscores(text::trim(raw));
  if (!s || s->empty()) return std::nullopt;
  std::size_t i = (*s)[0] == '+' || (*s)[0] == '-' ? 1 : 0;
  if (i == s->size()) return std::nullopt;
  for (std::size_t k = i; k < s->size(); ++k)
    if (!std::isdigit(static_cast<unsigned char>((*s)[k]))) return std::nullopt;
  // strtoll sets errno only on failure, so it is cleared first. Values beyond the range of long
  // long give nothing instead of being clamped.
  errno = 0;
  long long v = std::strtoll(s->c_str(), nullptr, 10);
  if (errno == ERANGE) return std::nullopt;
  return v;
}

// "nan", "inf" and "infinity" are accepted in any case, with an optional sign. "-Inf", for
// example, gives negative infinity.
std::optional<double> parse_number(const std::string& raw) {
  auto s = strip_digit_underscores(text::trim(raw));
  if (!s || s->empty()) return std::nullopt;
  std::string lower = text::lower(*s);
  std::string body = lower[0] == '+' || lower[0] == '-' ? lower.substr(1) : lower;
  if (body == "nan" || body == "inf" || body == "infinity") {
    double v = body == "nan" ? NAN : INFINITY;
    return lower[0] == '-' ? -v : v;
  }
  // Only decimal forms: strtod would also read hexadecimal ones.
  for (char c : body)
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == 'e' || c == '+' || c == '-'))
      return std::nullopt;
  char* end = nullptr;
  double v = std::strtod(s->c_str(), &end);
  // strtod must use up the whole text. "1e" stops after the "1" and is rejected, while "1.5e-3"
  // and "1E3" are accepted.
  if (end != s->c_str() + s->size()) return std::nullopt;
  return v;
}

namespace {

// The variable's integer within [min, max]; `fallback` when it is absent or not an integer.
long long integer_or(const char* name, long long fallback, long long min, long long max) {
  auto v = env_get(name);
  // Values outside the range are clamped, not rejected. CARREL_SEARCH_TOP_K=5 gives 10, while
  // "abc" gives the fallback of 50.
  return std::clamp<long long>(v ? parse_integer(*v).value_or(fallback) : fallback, min, max);
}

// The variable's number within [min, max]; `fallback` when it is absent or not a number.
double number_or(const char* name, double fallback, double min, double max) {
  auto v = env_get(name);
  double n = v ? parse_number(*v).value_or(fallback) : fallback;
  // A NaN is replaced by the fallback before clamping, because a comparison with NaN is never
  // true. Infinity clamps to the bound, so "inf" for the PDF time limit gives 86400.
  if (std::isnan(n)) n = fallback;
  return std::clamp(n, min, max);
}

// A switch that is on unless the variable says "0", "no", "off" or "false" (any case).
bool on_unless_off(const char* name) {
  // An absent or blank variable reads as "on", and any word other than the four listed also counts
  // as on.
  std::string v = text::lower(trimmed_or(name, "on"));
  return !(v == "0" || v == "no" || v == "off" || v == "false");
}

}  // namespace

// The host is not trimmed, and an empty value stays empty; only an absent variable gets the
// default.
std::string host() { return env_get("CARREL_HOST").value_or("127.0.0.1"); }
std::string port_text() { return trimmed_or("CARREL_PORT", "8000"); }

std::optional<std::string> parent_pid_text() {
  auto v = env_get("CARREL_PARENT_PID");
  if (!v) return std::nullopt;
  // A variable that is present but blank gives empty text, not nullopt.
  return text::trim(*v);
}

std::optional<std::string> sidecar_log_path() { return env_get("CARREL_SIDECAR_LOG"); }
std::optional<std::string> data_dir() { return env_get("CARREL_DATA_DIR"); }

std::optional<std::string> env_file() {
  auto v = env_get("CARREL_ENV_FILE");
  // Only exactly empty text counts as unset; the value is not trimmed.
  if (v && v->empty()) return std::nullopt;
  return v;
}
std::string model_cache_dir() { return trimmed_or("CARREL_MODEL_CACHE_DIR", ""); }

bool preload_embeddings() {
  std::string v = trimmed_or("CARREL_PRELOAD_EMBEDDINGS", "");
  // Unlike hf_hub_offline, this comparison is case-sensitive, so "TRUE" reads as off.
  return v == "1" || v == "yes" || v == "true";
}

std::string embedding_model() {
  std::string v = trimmed_or("CARREL_EMBEDDING_MODEL", "");
  return v.empty() ? kDefaultEmbeddingModel : v;
}

std::string hf_endpoint() {
  std::string v = trimmed_or("HF_ENDPOINT", "");
  while (!v.empty() && v.back() == '/') v.pop_back();
  return v.empty() ? "https://huggingface.co" : v;
}

bool hf_hub_offline() {
  std::string v = text::lower(trimmed_or("HF_HUB_OFFLINE", ""));
  return v == "1" || v == "true" || v == "yes" || v == "on";
}

// The score is not clamped. A present but unreadable value gives 0.25, and "nan" or "inf" pass
// through as parsed.
double rag_min_score() {
  auto v = env_get("CARREL_RAG_MIN_SCORE");
  if (!v) return 0.25;
  return parse_number(*v).value_or(0.25);
}

double search_min_score() {
  // Only an absent variable defers to rag_min_score. A present but unreadable value gives 0.25,
  // not the RAG score.
  if (auto v = env_get("CARREL_SEARCH_MIN_SCORE")) return parse_number(*v).value_or(0.25);
  return rag_min_score();
}

int search_top_k() { return static_cast<int>(integer_or("CARREL_SEARCH_TOP_K", 50, 10, 200)); }

std::size_t max_upload_bytes() {
  // Megabytes are turned into bytes by shifting in std::size_t after the cast. For example, 512
  // gives 536870912 bytes, and the upper bound is 2^20 MB.
  return static_cast<std::size_t>(integer_or("CARREL_MAX_UPLOAD_MB", 512, 1, 1 << 20)) << 20;
}

int pdf_max_pages() {
  return static_cast<int>(integer_or("CARREL_PDF_MAX_PAGES", 5000, 1, std::numeric_limits<int>::max()));
}

std::size_t pdf_max_text_bytes() {
  return static_cast<std::size_t>(integer_or("CARREL_PDF_MAX_TEXT_MB", 50, 1, 1 << 20)) << 20;
}

double pdf_time_limit_seconds() { return number_or("CARREL_PDF_TIME_LIMIT_SECONDS", 120.0, 0.01, 86400.0); }

bool ocr_enabled() { return on_unless_off("CARREL_OCR"); }

std::string ocr_languages() { return trimmed_or("CARREL_OCR_LANGUAGES", ""); }

double ocr_page_seconds() { return number_or("CARREL_OCR_PAGE_SECONDS", 60.0, 0.01, 3600.0); }

bool semantic_retrieval_only() { return text::lower(trimmed_or("CARREL_RETRIEVAL", "")) == "semantic"; }

std::string ai_mode() { return text::lower(trimmed_or("CARREL_AI_MODE", "direct")); }
std::string proxy_url() { return trimmed_or("CARREL_PROXY_URL", ""); }
std::string proxy_token() { return trimmed_or("CARREL_PROXY_TOKEN", ""); }
std::string anthropic_api_key() { return trimmed_or("ANTHROPIC_API_KEY", ""); }

std::string anthropic_model() {
  std::string v = trimmed_or("ANTHROPIC_MODEL", kDefaultAnthropicModel);
  return v.empty() ? kDefaultAnthropicModel : v;
}

// The upper bound of 2^30 keeps the value inside int before the cast.
int claude_max_chars() { return static_cast<int>(integer_or("CARREL_CLAUDE_MAX_CHARS", 180000, 1000, 1LL << 30)); }

bool crossref_lookup_enabled() { return on_unless_off("CARREL_CROSSREF_LOOKUP"); }

std::string crossref_mailto() { return trimmed_or("CARREL_CROSSREF_MAILTO", ""); }

double crossref_timeout_seconds() { return number_or("CARREL_CROSSREF_TIMEOUT_SECONDS", 4.0, 0.5, 30.0); }

// An interval of 0 is allowed, unlike the lower bounds of the other durations.
double notice_check_interval_seconds() { return number_or("CARREL_NOTICE_CHECK_INTERVAL_SECONDS", 1.0, 0.0, 3600.0); }

std::string crossref_base_url() {
  std::string v = trimmed_or("CARREL_CROSSREF_BASE_URL", "");
  while (!v.empty() && v.back() == '/') v.pop_back();
  return v.empty() ? "https://api.crossref.org" : v;
}

std::vector<std::string> allowed_origins() {
  // A variable that is present but empty yields an empty list, so no origin is allowed; the
  // defaults apply only when the variable is absent.
  auto v = env_get("CARREL_ALLOWED_ORIGINS");
  if (!v) {
    // The development server's addresses are common ones that any local program may serve a page
    // on, so they are allowed only when a development run asks for them.
    if (env_get("CARREL_DEV").value_or("") == "1")
      return {"carrel://localhost", "http://127.0.0.1:5173", "http://localhost:5173"};
    return {"carrel://localhost"};
  }
  std::vector<std::string> out;
  std::string item;
  for (char c : *v + ",") {
    if (c != ',') {
      item += c;
      continue;
    }
    std::string origin = text::trim(item);
    while (!origin.empty() && origin.back() == '/') origin.pop_back();
    if (!origin.empty()) out.push_back(origin);
    item.clear();
  }
  return out;
}

}  // namespace settings
}  // namespace carrel
