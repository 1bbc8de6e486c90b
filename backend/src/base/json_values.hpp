// Plain values to and from JSON, one rule for every reader and writer: whole numbers, optional
// values (absent is null) and the text of any value. Pure; thread-safe.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace carrel {

// An integer within the range of long long, or a finite floating-point number with no fractional
// part within that range (1.0e3 is 1000). Anything else (1.5, 1e300, NaN, text, null) is no whole
// number.
std::optional<long long> json_whole_number(const nlohmann::json& value);

// The value, or null when absent.
template <class Json = nlohmann::ordered_json, class T>
Json json_or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// The text of a value: a string as it is; null as "None", true and false as "True" and "False";
// numbers, lists and objects in their compact JSON form (", " and ": " never appear; invalid
// UTF-8 in their strings becomes U+FFFD).
std::string value_text(const nlohmann::json& value);

}  // namespace carrel
