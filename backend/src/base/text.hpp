// Unicode text utilities: every place that counts, cuts, compares or matches text goes through
// here, so that no component counts bytes where the system counts code points.
// All functions take and return UTF-8; invalid bytes read as U+FFFD.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace carrel::text {

std::u32string to_u32(std::string_view utf8);
std::string to_utf8(std::u32string_view text);
std::string to_utf8(char32_t code_point);

// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string sanitize_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

std::size_t length(std::string_view utf8);                                                           // in code points
std::string slice(std::string_view utf8, std::size_t start, std::size_t count = std::string::npos);  // code points

// Full Unicode lower-casing (root locale): one code point may become several ("İ" gives "i̇") and
// the final-sigma rule applies.
std::string lower(std::string_view utf8);
// Full Unicode upper-casing (root locale): one code point may become several ("ß" gives "SS").
std::string upper(std::string_view utf8);
// Unicode compatibility decomposition (NFKD).
std::string nfkd(std::string_view utf8);
// Unicode canonical decomposition (NFD).
std::string nfd(std::string_view utf8);
// Unicode canonical composition (NFC).
std::string nfc(std::string_view utf8);
// Lower-cases each code point on its own with the full mappings and no context (so no final-sigma
// rule: "Σ" always gives "σ").
std::string lower_each(std::string_view utf8);

// Character classes (Unicode general categories and properties).
bool is_white_space(char32_t c);       // the White_Space property
bool is_other(char32_t c);             // category C*: control, format, surrogate, private use, unassigned
bool is_punctuation(char32_t c);       // category P*
bool is_nonspacing_mark(char32_t c);   // category Mn
bool is_letter(char32_t c);            // category L*
bool is_lowercase_letter(char32_t c);  // category Ll

// White space as text splitting sees it: ASCII space, \t \n \v \f \r and the separators 0x1C-0x1F,
// and beyond ASCII the characters of bidirectional class WS, B or S or of category Zs.
bool is_space(char32_t c);
std::string trim(std::string_view utf8);
std::string trim_ascii(std::string_view text);  // only " \t\n\r\f\v"
bool is_blank(std::string_view utf8);
// The value 0..9 of a decimal digit of any script (general category Nd), or -1.
int decimal_digit_value(char32_t c);
// Every run of white space (is_space) replaced by one space, then trimmed.
std::string squash_whitespace(std::string_view utf8);

// A compiled ICU regular expression with Unicode semantics. Offsets are code points.
// Safe to use from several threads: each call makes its own matcher.
class Regex {
 public:
  enum Flags { kNone = 0, kCaseInsensitive = 1, kMultiline = 2, kDotAll = 4 };
  explicit Regex(std::string_view pattern, int flags = kNone);  // throws std::invalid_argument
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;

  struct Match {
    std::size_t start = 0, end = 0;                  // code point offsets of the whole match
    std::vector<std::optional<std::string>> groups;  // groups[0] is the whole match
  };

  bool search(std::string_view utf8) const;
  std::optional<Match> find(std::string_view utf8, std::size_t from = 0) const;
  std::vector<Match> find_all(std::string_view utf8) const;
  std::string replace_all(std::string_view utf8, std::string_view replacement) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace carrel::text
