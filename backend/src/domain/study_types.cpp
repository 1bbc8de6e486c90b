// Study-type categories. The inference rules are tested in order; `\b` is ICU's default word
// boundary, under which letters of every script are word characters, so "rct研究" has no
// boundary after "rct".
#include "study_types.hpp"

#include "json_values.hpp"
#include "text.hpp"

namespace carrel {

std::vector<std::string> study_type_keys() {
  std::vector<std::string> keys;
  for (const auto& entry : kStudyTypeLabels) keys.emplace_back(entry.key);
  return keys;
}

std::string normalize_study_type_category(std::string_view value) {
  for (const auto& entry : kStudyTypeLabels)
    if (value == entry.key) return std::string(value);  // stored values are keys already
  // " Meta-Analysis " becomes "meta_analysis". Each hyphen or space becomes one underscore, so
  // "case  report" with two spaces gives "case__report" and then "other". Labels such as "世代研究"
  // are not keys and also give "other".
  std::string s = text::lower(text::trim(value));
  for (char& c : s)
    if (c == '-' || c == ' ') c = '_';
  for (const auto& entry : kStudyTypeLabels)
    if (s == entry.key) return s;
  return "other";
}

std::string normalize_study_type_category(const nlohmann::json& value) {
  // Null is answered before value_text ever sees it.
  if (value.is_null()) return "other";
  return normalize_study_type_category(value_text(value));
}

std::string category_prompt_text() {
  std::string out;
  for (const auto& entry : kStudyTypeLabels) {
    // The separator comes before every line except the first, so the text ends without a line
    // feed.
    if (!out.empty()) out += "\n";
    out += "- ";
    out += entry.key;
    out += ": ";
    out += entry.label;
  }
  return out;
}

namespace {

// A category key with its compiled word-boundary patterns and its plain substrings, both matched
// against lower-cased text.
struct Rule {
  std::string key;
  std::vector<text::Regex> patterns;
  std::vector<std::string> substrings;
};

const std::vector<Rule>& rules() {
  // Built once, on the first call, so each pattern is compiled only once; initialisation of a
  // static local is thread-safe.
  static const std::vector<Rule> kTable = [] {
    auto rule = [](std::string key, std::vector<std::string> patterns, std::vector<std::string> substrings) {
      Rule r{std::move(key), {}, std::move(substrings)};
      for (const auto& p : patterns) r.patterns.emplace_back(p);
      return r;
    };
    std::vector<Rule> t;
    // The first rule that matches wins. "systematic review and meta-analysis" gives meta_analysis,
    // and "系統綜述" contains "綜述" but gives systematic_review, because that rule is tested before
    // narrative_review.
    t.push_back(rule("meta_analysis", {R"(\bmeta[- ]?analysis\b)"}, {"統合分析", "薈萃分析"}));
    t.push_back(rule("systematic_review", {R"(\bsystematic review\b)"}, {"系統綜述", "系統性回顧"}));
    // Because of its place, "a randomized cohort" gives rct rather than cohort.
    t.push_back(rule("rct", {R"(\brandomi[sz]ed\b)", R"(\brct\b)"},
                     {"隨機對照", "randomised controlled", "randomized controlled"}));
    t.push_back(rule("cohort", {R"(\bcohort\b)"}, {"prospective study", "retrospective study", "世代"}));
    t.push_back(rule("case_control", {R"(\bcase[- ]control\b)"}, {"病例對照"}));
    t.push_back(rule("cross_sectional", {R"(\bcross[- ]sectional\b)"}, {"橫斷"}));
    t.push_back(rule("case_report", {R"(\bcase report\b)", R"(\bcase series\b)"}, {"病例報告", "病例系列"}));
    t.push_back(rule("guideline", {R"(\bguideline\b)"},
                     {"consensus statement", "clinical practice guideline", "臨床指引", "指南"}));
    t.push_back(rule("narrative_review", {R"(\bnarrative review\b)", R"(\breview article\b)"}, {"敘述性綜述", "綜述"}));
    return t;
  }();
  return kTable;
}

void flatten(const nlohmann::json& value, std::vector<std::string>& out) {
  if (value.is_null()) return;
  if (value.is_array() || value.is_object()) {
    // Arrays and objects are opened one level only; for an object its values are taken, not its
    // keys.
    for (const auto& item : value) {
      if (item.is_null()) continue;
      std::string s = value_text(item);
      if (!text::is_blank(s)) out.push_back(s);
    }
    return;
  }
  std::string s = value_text(value);
  if (!text::is_blank(s)) out.push_back(s);
}

}  // namespace

std::string infer_study_type_category(const std::vector<nlohmann::json>& values) {
  std::vector<std::string> parts;
  for (const auto& v : values) flatten(v, parts);
  std::string joined;
  for (const auto& p : parts) joined += (joined.empty() ? "" : " ") + p;
  // Lower-casing lets the lower-case patterns and ASCII substrings match text in any letter case.
  std::string haystack = text::lower(joined);
  // Empty when no value gave any non-blank text.
  if (haystack.empty()) return "other";
  for (const Rule& r : rules()) {
    // Within a rule, patterns are tried before substrings, but either kind returns the same key.
    for (const auto& p : r.patterns)
      if (p.search(haystack)) return r.key;
    for (const auto& s : r.substrings)
      if (haystack.find(s) != std::string::npos) return r.key;
  }
  return "other";
}

}  // namespace carrel
