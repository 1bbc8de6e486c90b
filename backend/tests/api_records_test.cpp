// Wire forms of the reference records.
#include <gtest/gtest.h>

#include "reference_json.hpp"

using carrel::append_json_string;

TEST(ApiRecords, JsonStringsMatchAStandardWriter) {
  // The explicit length of 10 keeps the embedded NUL, which a plain literal would cut off. Each
  // valid string must come out byte for byte as nlohmann::json dumps it, so escapes of quotes and
  // control characters must match, and non-ASCII text must be left unescaped.
  const std::string valid[] = {"",
                               "plain",
                               "quote \" and \\ back",
                               "tab\tnew\nline\r\x01\x1f",
                               "統合分析 😀 é",
                               std::string("nul\0inside", 10),
                               "\xEF\xBF\xBD"};
  for (const auto& s : valid) {
    std::string out;
    append_json_string(out, s);
    EXPECT_EQ(out, nlohmann::json(s).dump()) << s;
  }
  // Ill-formed input has no standard writer to compare with, so the expected text is spelled out.
  // Each stray byte, and each byte of the cut-off sequence, becomes the same three-byte sequence,
  // so the two-byte tail gives two copies.
  const std::pair<std::string, std::string> invalid[] = {
      {"a\xff"
       "b",
       "\"a\xEF\xBF\xBD"
       "b\""},
      {"cut \xE7\xB5", "\"cut \xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xC0\xAF\"", "\"\xEF\xBF\xBD\xEF\xBF\xBD\\\"\""},
  };
  for (const auto& [in, expected] : invalid) {
    // Starting from "x" checks that the function appends to `out` rather than replacing it.
    std::string out = "x";
    append_json_string(out, in);
    EXPECT_EQ(out, "x" + expected);
  }
}

TEST(ApiRecords, SummaryKeepsFieldOrderAndNulls) {
  carrel::ReferenceRecord r;
  r.id = "abc";
  r.authors = {"A \"B\""};
  auto json = carrel::reference_summary_json(r);
  EXPECT_EQ(json.begin().key(), "id");
  EXPECT_TRUE(json["year"].is_null());
  EXPECT_EQ(json["authors"][0], "A \"B\"");
  EXPECT_EQ(json["notices"], nlohmann::ordered_json::array());
  EXPECT_EQ(json.size(), 22u);
  EXPECT_EQ(carrel::reference_list_body({r, r}).front(), '[');
  EXPECT_EQ(nlohmann::json::parse(carrel::reference_list_body({r, r})).size(), 2u);
}
