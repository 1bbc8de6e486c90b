// HTML character-reference decoder over the generated tables of html_entities_table.inc.
#include "html_entities.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "text.hpp"

namespace carrel {
namespace {

// One row of kNamedReferences; the rows must stay in strcmp order of name, because named_reference
// finds them by binary search.
struct NamedReference {
  const char* name;
  const char* value;  // UTF-8
};
// One row of kRemappedNumbers: a number whose text is `value` instead of its own code point; these
// rows are checked before every other rule.
struct RemappedNumber {
  char32_t number;
  const char* value;  // UTF-8
};

#include "html_entities_table.inc"

// The longest name read after '&'; a longer run is decoded as its first 32 characters, and the
// rest is copied as text.
constexpr std::size_t kMaxNameLength = 32;
// One past U+10FFFF; read_number saturates here, which keeps number * 16 + 15 inside char32_t.
constexpr char32_t kPastUnicode = 0x110000;

const char* named_reference(const std::string& name) {
  auto it = std::lower_bound(
      std::begin(kNamedReferences), std::end(kNamedReferences), name,
      [](const NamedReference& r, const std::string& n) { return std::strcmp(r.name, n.c_str()) < 0; });
  // lower_bound only yields the first name not below `name`, so anything but an exact match is a
  // miss.
  if (it == std::end(kNamedReferences) || name != it->name) return nullptr;
  return it->value;
}

bool ends_name(char32_t c) {
  return c == '\t' || c == '\n' || c == '\f' || c == ' ' || c == '<' || c == '&' || c == '#' || c == ';';
}

int digit_value(char32_t c, int base) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (base == 16 && c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (base == 16 && c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

std::string numeric_reference(char32_t number) {
  for (const RemappedNumber& r : kRemappedNumbers)
    if (r.number == number) return r.value;
  if ((number >= 0xD800 && number <= 0xDFFF) || number >= kPastUnicode) return "\xEF\xBF\xBD";
  if (std::find(std::begin(kDroppedNumbers), std::end(kDroppedNumbers), number) != std::end(kDroppedNumbers)) return "";
  return text::to_utf8(number);
}

// Reads the digits of a numeric reference starting at `i` (past "#" or "#x"), with an optional
// ";". Returns the end, or `i` when no digit stands there.
std::size_t read_number(const std::u32string& s, std::size_t i, int base, char32_t& number) {
  std::size_t k = i;
  number = 0;
  for (int d; k < s.size() && (d = digit_value(s[k], base)) >= 0; ++k)
    number = number >= kPastUnicode ? kPastUnicode : std::min<char32_t>(number * base + d, kPastUnicode);
  if (k == i) return i;
  if (k < s.size() && s[k] == ';') ++k;
  return k;
}

// Decodes the named reference `name` (what followed "&"), as HTML5's longest-match rule does.
std::string decode_name(const std::u32string& name) {
  std::string utf8 = text::to_utf8(name);
  if (const char* value = named_reference(utf8)) return value;
  // Tries prefixes from the longest down to two characters: "ampxyz" finds "amp" and yields
  // "&xyz".
  for (std::size_t x = name.size() - 1; x > 1; --x) {
    if (const char* value = named_reference(text::to_utf8(name.substr(0, x))))
      return value + text::to_utf8(name.substr(x));
  }
  // With no prefix known, the whole name, ";" included, is written back unchanged.
  return "&" + utf8;
}

}  // namespace

std::string decode_html_references(std::string_view utf8) {
  if (utf8.find('&') == std::string_view::npos) return std::string(utf8);
  std::u32string s = text::to_u32(utf8);
  std::string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '&') {
      out += text::to_utf8(s[i++]);
      continue;
    }
    std::size_t start = i + 1;
    if (start < s.size() && s[start] == '#') {
      bool hex = start + 1 < s.size() && (s[start + 1] == 'x' || s[start + 1] == 'X');
      std::size_t digits = start + (hex ? 2 : 1);
      char32_t number = 0;
      std::size_t end = read_number(s, digits, hex ? 16 : 10, number);
      // No digits ("&#;", "&#xg"): only the '&' is emitted, and the "#" after it is copied as
      // plain text.
      if (end == digits) {
        out += '&';
        ++i;
        continue;
      }
      out += numeric_reference(number);
      i = end;
      continue;
    }
    std::size_t end = start;
    while (end < s.size() && end - start < kMaxNameLength && !ends_name(s[end])) ++end;
    // Nothing name-like follows ("& ", "&&", "&<"), so the '&' is literal.
    if (end == start) {
      out += '&';
      ++i;
      continue;
    }
    if (end < s.size() && s[end] == ';') ++end;
    out += decode_name(s.substr(start, end - start));
    i = end;
  }
  return out;
}

std::string replace_markup_tags(std::string_view utf8) {
  static const text::Regex kTag("<[^>]+>");
  // Each tag becomes one space, so "a<br>b" reads "a b"; "<>" and an unclosed "<" stay as written.
  return kTag.replace_all(utf8, " ");
}

}  // namespace carrel
