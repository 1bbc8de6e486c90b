/*
 * Checks the mapping from study-type labels onto a fixed set of category keys. This covers
 * normalising a single model-given value, the prompt text that lists the categories, and inferring
 * a category from several free-text values.
 */
#include "study_types.hpp"

#include <gtest/gtest.h>

using carrel::category_prompt_text;
using carrel::infer_study_type_category;
using carrel::normalize_study_type_category;
using json = nlohmann::json;

TEST(StudyTypes, NormalizeTable) {
  struct Case {
    json value;
    const char* key;
  };
  // Values are trimmed and lowercased, and one space or hyphen becomes an underscore. A doubled
  // space, null, empty, a number or any unknown label gives "other".
  const Case cases[] = {
      {" Meta-Analysis ", "meta_analysis"},
      {"RCT", "rct"},
      {"case report", "case_report"},
      {"case  report", "other"},
      {nullptr, "other"},
      {"", "other"},
      {"統合分析", "other"},
      {"Case-Control", "case_control"},
      {"cross sectional", "cross_sectional"},
      {42, "other"},
      {"OTHER", "other"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_study_type_category(c.value), c.key) << c.value.dump();
}

TEST(StudyTypes, PromptTextListsEveryCategoryInOrder) {
  std::string text = category_prompt_text();
  EXPECT_EQ(text.substr(0, text.find('\n')), "- meta_analysis: 統合分析");
  EXPECT_EQ(text.substr(text.rfind('\n') + 1), "- other: 其他");
  EXPECT_NE(text.find("- case_report: 病例報告·系列\n"), std::string::npos);
  // Nine newlines and no trailing one mean ten category lines, from meta_analysis first to other
  // last.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 9);
}

TEST(StudyTypes, InferTable) {
  struct Case {
    std::vector<json> values;
    const char* key;
  };
  // Nested arrays are searched, and null and blank values are skipped. Meta-analysis matches with
  // a space, a hyphen or neither. An English keyword directly followed by a CJK character does not
  // match, while a Chinese keyword inside a longer text does. rct wins over cohort when both
  // appear, and a newline inside "case report" prevents a match.
  const Case cases[] = {
      {{}, "other"},
      {{"  ", nullptr, json::array({" ", ""})}, "other"},
      {{"systematic review and meta-analysis"}, "meta_analysis"},
      {{"meta analysis"}, "meta_analysis"},
      {{"metaanalysis"}, "meta_analysis"},
      {{"A randomised trial"}, "rct"},
      {{"randomized"}, "rct"},
      {{"RCT"}, "rct"},
      {{"RCT研究"}, "other"},
      {{"Cohort研究"}, "other"},
      {{"retrospective study"}, "cohort"},
      {{json::array({"diabetes", "世代"})}, "cohort"},
      {{"randomized trial within a cohort"}, "rct"},
      {{"這是一篇綜述"}, "narrative_review"},
      {{"case\nreport"}, "other"},
      {{"Clinical practice guideline"}, "guideline"},
      {{"title", json::array({"case series"}), nullptr}, "case_report"},
  };
  for (const auto& c : cases) EXPECT_EQ(infer_study_type_category(c.values), c.key) << json(c.values).dump();
}
