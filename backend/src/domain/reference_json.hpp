// The wire form of reference records (ReferenceSummary), written straight to text: a library of
// thousands of references is listed on every keystroke of a search. Strings keep non-ASCII
// characters as themselves; invalid UTF-8 is written as U+FFFD. Pure; thread-safe.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "reference.hpp"

namespace carrel {

// Appends `utf8` as a JSON string literal.
void append_json_string(std::string& out, std::string_view utf8);

// Notices as a JSON array of {"kind", "doi", "date"}, as text appended to `out` or as a value.
void append_notices(std::string& out, const std::vector<Notice>& notices);
nlohmann::ordered_json notices_json(const std::vector<Notice>& notices);
// Appends one record as a JSON object, fields in wire order.
void append_reference_summary(std::string& out, const ReferenceRecord& record);
// The records as a JSON array.
std::string reference_list_body(const std::vector<ReferenceRecord>& records);
// One record as a JSON value.
nlohmann::ordered_json reference_summary_json(const ReferenceRecord& record);

}  // namespace carrel
