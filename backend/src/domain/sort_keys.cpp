// Sort keys of titles and names.
#include "sort_keys.hpp"

#include <algorithm>

#include "person_names.hpp"
#include "text.hpp"

namespace carrel {
namespace {

// Between the family and the given names' keys: below every character a key holds.
constexpr char kNameSeparator = '\x01';

// `text` with each run of decimal digits written as its count of significant digits (two digits)
// and then those digits in ASCII, which compares numbers by value ("7" is "017", "10" is "0210").
std::u32string counted_numbers(std::u32string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    if (text::decimal_digit_value(text[i]) < 0) {
      out += text[i++];
      continue;
    }
    std::u32string digits;
    for (; i < text.size() && text::decimal_digit_value(text[i]) >= 0; ++i) {
      int value = text::decimal_digit_value(text[i]);
      if (!digits.empty() || value != 0) digits += static_cast<char32_t>(U'0' + value);
    }
    std::size_t count = std::min<std::size_t>(digits.size(), 99);
    out += static_cast<char32_t>(U'0' + count / 10);
    out += static_cast<char32_t>(U'0' + count % 10);
    out += digits;
  }
  return out;
}

// Han, kana and Hangul: scripts whose names are written family name first.
bool is_east_asian(char32_t c) {
  return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x3134F);
}

}  // namespace

std::string text_sort_key(std::string_view value) {
  return text::to_utf8(letter_sort_key(text::to_utf8(counted_numbers(text::to_u32(value)))));
}

std::string name_sort_key(std::string_view name) {
  std::u32string points = text::to_u32(name);
  if (std::any_of(points.begin(), points.end(), is_east_asian)) return text_sort_key(name);
  PersonName person = parse_person_name(name);
  std::string key = text_sort_key(person.family);
  if (std::string given = text_sort_key(person.given); !given.empty()) key += kNameSeparator + given;
  return key;
}

}  // namespace carrel
