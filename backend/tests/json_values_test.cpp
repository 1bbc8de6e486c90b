// Whole numbers from JSON values: one table of the values that are and are not.
#include "json_values.hpp"

#include <gtest/gtest.h>

using carrel::json_whole_number;
using nlohmann::json;

// Checks json_whole_number against a table of JSON values, each paired with the long long it
// should give or nullopt when it should give none.
TEST(JsonValues, WholeNumbers) {
  struct Case {
    json value;
    std::optional<long long> expected;
  };
  // Both ends of long long are probed: -2^63 as an exact double gives min, while 2^63 as a double
  // and 2^64-1 as an unsigned integer are both out of range.
  for (const Case& c : std::vector<Case>{
           {2020, 2020},
           {-5, -5},
           {json::parse("1e3"), 1000},
           {2020.0, 2020},
           {-0x1p63, std::numeric_limits<long long>::min()},
           {json::parse("9223372036854775807"), std::numeric_limits<long long>::max()},
           {json::parse("18446744073709551615"), std::nullopt},  // past long long
           {0x1p63, std::nullopt},
           {json::parse("1.5e43"), std::nullopt},
           {2020.5, std::nullopt},
           {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
           {"2020", std::nullopt},
           {nullptr, std::nullopt},
           {true, std::nullopt},
       }) {
    // Dumping the value lets a failing row name itself.
    EXPECT_EQ(json_whole_number(c.value), c.expected) << c.value.dump();
  }
}
