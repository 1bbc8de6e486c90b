// Reading JSON numbers as whole numbers, one rule for every reader: an integer within the range of
// long long, or a finite floating-point number with no fractional part within that range (1.0e3 is
// 1000). Anything else (1.5, 1e300, NaN, text, null) is no whole number. Pure; thread-safe.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>

namespace carrel {

std::optional<long long> json_whole_number(const nlohmann::json& value);

}  // namespace carrel
