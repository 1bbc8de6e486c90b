// The list's sort keys: names by family name, titles with numbers by value.
#include "sort_keys.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace carrel {
namespace {

// `items` sorted by `key`.
std::vector<std::string> sorted_by(std::vector<std::string> items, std::string (*key)(std::string_view)) {
  // stable_sort keeps the input order of items with equal keys. The key is recomputed on every
  // comparison.
  std::stable_sort(items.begin(), items.end(), [&](const auto& a, const auto& b) { return key(a) < key(b); });
  return items;
}

TEST(SortKeys, NamesByFamilyName) {
  // Names sort by family name, taken after a comma or from the end. Accents fold, so "Ángel
  // Álvarez" falls between "Adamson" and "Brown". "Ludwig van Beethoven" files under "van", after
  // "Owen", and the Chinese names come after all Latin ones.
  EXPECT_EQ(
      sorted_by({"Zoe Adams", "Ana Garcia", "Bo Brown", "Émile Zola", "Adamson, Al", "Adams", "Ángel Álvarez",
                 "Adams Z", "王小明", "李四", "Ludwig van Beethoven", "Owen, A. B."},
                name_sort_key),
      (std::vector<std::string>{"Adams", "Adams Z", "Zoe Adams", "Adamson, Al", "Ángel Álvarez", "Bo Brown",
                                "Ana Garcia", "Owen, A. B.", "Ludwig van Beethoven", "Émile Zola", "李四", "王小明"}));
  struct Same {
    const char* a;
    const char* b;
  };
  // Each pair must give the same key. Comma order matches given-name-first order, a space inside a
  // Chinese name is ignored, and blank equals empty.
  for (const Same& c : {
           Same{"Wang, Xiaoming", "Xiaoming Wang"},  // the same name written both ways
           Same{"王 小明", "王小明"},                // Chinese: family name first, as written
           Same{"Garcia-Lopez, M.", "M. Garcia-Lopez"},
           Same{"  ", ""},
       }) {
    EXPECT_EQ(name_sort_key(c.a), name_sort_key(c.b)) << c.a << " / " << c.b;
  }
  EXPECT_EQ(name_sort_key(" "), "");
}

TEST(SortKeys, TitlesWithNumbersByValue) {
  // Digit runs compare by value: 1.9 before 1.10, and 007 before 8. Case and accents fold, and
  // full-width letters and digits fold too, so "Ｔｒｉａｌ ９" sits between "Trial 2b" and "Trial 10".
  EXPECT_EQ(sorted_by({"第 399 號", "第 49 號", "Trial 10", "trial 2", "Trial 2b", "007 report", "8 reports", "beta",
                       "Alpha", "Écho", "1.10 release", "1.9 release", "Ｔｒｉａｌ ９"},
                      text_sort_key),
            (std::vector<std::string>{"1.9 release", "1.10 release", "007 report", "8 reports", "Alpha", "beta", "Écho",
                                      "trial 2", "Trial 2b", "Ｔｒｉａｌ ９", "Trial 10", "第 49 號", "第 399 號"}));
  // Punctuation is dropped and leading zeros do not change the key.
  EXPECT_EQ(text_sort_key("Vol. 1: A"), text_sort_key("vol 01 a"));
  EXPECT_EQ(text_sort_key("—"), "");
  // A 20-digit run sorts before a 21-digit one, so values past 64-bit range still compare by size.
  EXPECT_LT(text_sort_key("99999999999999999999"), text_sort_key("123456789012345678901"));
}

}  // namespace
}  // namespace carrel
