// The closed, ordered list of study-type categories with their Traditional Chinese labels, the
// rule that turns any value into a category key, the prompt text that lists them, and the
// inference of a category from free text. Pure functions; thread-safe.
#pragma once

#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace carrel {

struct StudyTypeLabel {
  std::string_view key;
  std::string_view label;
};

inline constexpr std::array<StudyTypeLabel, 10> kStudyTypeLabels{{
    {"meta_analysis", "統合分析"},
    {"systematic_review", "系統綜述"},
    {"rct", "RCT"},
    {"cohort", "世代研究"},
    {"case_control", "病例對照"},
    {"cross_sectional", "橫斷面"},
    {"case_report", "病例報告·系列"},
    {"guideline", "臨床指引"},
    {"narrative_review", "敘述性綜述"},
    {"other", "其他"},
}};

// The keys in table order.
std::vector<std::string> study_type_keys();

// Any value (text, number, null, ...) to a key; unknown values give "other".
std::string normalize_study_type_category(const nlohmann::json& value);
std::string normalize_study_type_category(std::string_view value);
inline std::string normalize_study_type_category(const std::string& value) {
  return normalize_study_type_category(std::string_view(value));
}
inline std::string normalize_study_type_category(const char* value) {
  return normalize_study_type_category(std::string_view(value));
}

// "- meta_analysis: 統合分析\n...\n- other: 其他" (no final line feed).
std::string category_prompt_text();

// Infers a key from texts, lists of texts or nulls (flattened, joined by spaces, lower-cased).
std::string infer_study_type_category(const std::vector<nlohmann::json>& values);

}  // namespace carrel
