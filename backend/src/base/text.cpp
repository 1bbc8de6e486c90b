// Unicode text utilities on ICU. UTF-8 is decoded by hand (fast, and invalid bytes become U+FFFD
// exactly where they stand); lower-casing, normal forms, character classes and regular expressions
// go through ICU.
#include "text.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <stdexcept>

namespace carrel::text {
namespace {

// Decodes one code point at `i`, advancing `i`; invalid sequences give U+FFFD and advance one byte.
char32_t decode(std::string_view s, std::size_t& i) {
  // A byte below 0x80 is a whole ASCII code point, so it is returned at once without any lead-byte
  // check.
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  // The lead byte sets the number of continuation bytes. F0..F4 takes 3, E0..EF takes 2 and C2..DF
  // takes 1. C0 and C1, F5..FF and a stray continuation byte 80..BF are rejected here. C0 and C1
  // could only start an overlong two-byte form.
  int extra = b0 >= 0xF0 && b0 <= 0xF4 ? 3 : b0 >= 0xE0 && b0 < 0xF0 ? 2 : b0 >= 0xC2 && b0 < 0xE0 ? 1 : -1;
  if (extra < 0) {
    ++i;
    return 0xFFFD;
  }
  // 0x3F >> extra keeps the lead byte's payload bits: 0x1F, 0x0F or 0x07. For "é" (C3 A9), 0xC3 &
  // 0x1F = 3, then (3 << 6) | 0x29 = 0xE9.
  char32_t cp = b0 & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) {
    // A sequence cut off by the end of the text, or broken by a non-continuation byte, advances
    // only one byte. The bytes after it are then re-read as new starts, which is how each invalid
    // byte becomes its own U+FFFD.
    if (i + k >= s.size() || (byte(i + k) & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are invalid.
  if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  // Only a fully valid sequence is consumed as one unit.
  i += extra + 1;
  return cp;
}

// Surrogates and values past U+10FFFF have no UTF-8 form; they are written as U+FFFD.
void append_utf8(std::string& out, char32_t cp) {
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
  // The branch is chosen by the code point's size. U+00E9 is below 0x800, so it takes two bytes:
  // C3 A9.
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Invalid bytes read as one U+FFFD each, as every other reader here reads them (ICU alone would
// read a cut-off sequence as a single U+FFFD, and code point offsets would disagree).
icu::UnicodeString to_icu(std::string_view s) {
  // Valid input, the usual case, goes to ICU as it stands. Only broken input pays for the extra
  // sanitising copy.
  if (!is_valid_utf8(s)) {
    std::string clean = sanitize_utf8(s);
    return icu::UnicodeString::fromUTF8(icu::StringPiece(clean.data(), static_cast<int32_t>(clean.size())));
  }
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

std::string from_icu(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

}  // namespace

// Each code point uses at least one byte, so the byte count is an upper bound for the reserve.
std::u32string to_u32(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) out += decode(utf8, i);
  return out;
}

std::string to_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

std::string to_utf8(char32_t code_point) {
  std::string out;
  append_utf8(out, code_point);
  return out;
}

// Valid sequences come out byte for byte. Each invalid byte grows to the three bytes EF BF BD, so
// the output can be longer than the input.
std::string sanitize_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) append_utf8(out, decode(bytes, i));
  return out;
}

// decode also returns U+FFFD for a real, correctly encoded U+FFFD. Such a character consumes
// exactly the three bytes EF BF BD, while an error consumes one byte. That difference tells the
// two cases apart.
bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t before = i;
    if (decode(bytes, i) == 0xFFFD && !(i - before == 3 && bytes.substr(before, 3) == "\xEF\xBF\xBD")) return false;
  }
  return true;
}

// Counts decode steps, so each invalid byte counts as one code point: "é\xFF" has length 2.
std::size_t length(std::string_view utf8) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < utf8.size(); ++n) decode(utf8, i);
  return n;
}

// Both loops stop at the end of the text, so a start past the end gives an empty result. The
// default count takes the rest of the text. slice("aéb", 1, 1) skips 'a' (i = 1), then takes the
// two bytes of "é". Invalid bytes inside the slice come out as U+FFFD.
std::string slice(std::string_view utf8, std::size_t start, std::size_t count) {
  std::size_t i = 0, n = 0;
  while (i < utf8.size() && n < start) {
    decode(utf8, i);
    ++n;
  }
  std::size_t begin = i;
  n = 0;
  while (i < utf8.size() && n < count) {
    decode(utf8, i);
    ++n;
  }
  return sanitize_utf8(utf8.substr(begin, i - begin));
}

// The whole string goes to ICU in one piece, so context rules such as final sigma can see the
// neighbouring letters.
std::string lower(std::string_view utf8) {
  icu::UnicodeString s = to_icu(utf8);
  s.toLower(icu::Locale::getRoot());
  return from_icu(s);
}

std::string upper(std::string_view utf8) {
  icu::UnicodeString s = to_icu(utf8);
  s.toUpper(icu::Locale::getRoot());
  return from_icu(s);
}

namespace {

// `utf8` through the ICU normaliser that `instance` gives (`form` names it in errors).
std::string normalize(std::string_view utf8, const icu::Normalizer2* (*instance)(UErrorCode&), const char* form) {
  // The normaliser instance belongs to ICU and is not deleted here. The error status is checked
  // once after fetching it and once after normalising.
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* norm = instance(status);
  if (U_FAILURE(status)) throw std::runtime_error(std::string(form) + " normaliser unavailable");
  icu::UnicodeString out = norm->normalize(to_icu(utf8), status);
  if (U_FAILURE(status)) throw std::runtime_error(std::string(form) + " normalisation failed");
  return from_icu(out);
}

}  // namespace

std::string nfkd(std::string_view utf8) { return normalize(utf8, icu::Normalizer2::getNFKDInstance, "NFKD"); }

std::string nfd(std::string_view utf8) { return normalize(utf8, icu::Normalizer2::getNFDInstance, "NFD"); }

std::string nfc(std::string_view utf8) { return normalize(utf8, icu::Normalizer2::getNFCInstance, "NFC"); }

// ASCII is lower-cased directly. Every other code point is wrapped in its own one-character ICU
// string, so no neighbouring letters are visible to the casing rules. One code point may still
// become several.
std::string lower_each(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    char32_t c = decode(utf8, i);
    if (c < 0x80) {
      out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    } else {
      icu::UnicodeString one(static_cast<UChar32>(c));
      one.toLower(icu::Locale::getRoot());
      one.toUTF8String(out);
    }
  }
  return out;
}

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

// The mask joins the five C* categories: Cc, Cf, Cs, Co and Cn.
bool is_other(char32_t c) {
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) &
          (U_GC_CC_MASK | U_GC_CF_MASK | U_GC_CS_MASK | U_GC_CO_MASK | U_GC_CN_MASK)) != 0;
}

bool is_punctuation(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_P_MASK) != 0; }

bool is_nonspacing_mark(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_NON_SPACING_MARK; }

bool is_letter(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_L_MASK) != 0; }

bool is_lowercase_letter(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_LOWERCASE_LETTER; }

// Below 0x80 the explicit list is final, so ICU is consulted only for code points beyond ASCII.
bool is_space(char32_t c) {
  if (c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F)) return true;
  if (c < 0x80) return false;
  UCharDirection dir = u_charDirection(static_cast<UChar32>(c));
  return dir == U_WHITE_SPACE_NEUTRAL || dir == U_BLOCK_SEPARATOR || dir == U_SEGMENT_SEPARATOR ||
         u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

// Works in code points, so multi-byte spaces such as U+3000 are removed too. Invalid bytes in the
// kept middle come back as U+FFFD.
std::string trim(std::string_view utf8) {
  std::u32string s = to_u32(utf8);
  std::size_t b = 0, e = s.size();
  while (b < e && is_space(s[b])) ++b;
  while (e > b && is_space(s[e - 1])) --e;
  return to_utf8(std::u32string_view(s).substr(b, e - b));
}

// Works on bytes without decoding, so invalid bytes are kept as they are. An empty or
// all-whitespace text gives an empty string.
std::string trim_ascii(std::string_view text) {
  constexpr std::string_view kWs = " \t\n\r\f\v";
  std::size_t b = text.find_first_not_of(kWs);
  if (b == std::string_view::npos) return {};
  std::size_t e = text.find_last_not_of(kWs);
  return std::string(text.substr(b, e - b + 1));
}

// Only category Nd counts. U+0663 gives 3, while a superscript digit (category No) gives -1.
int decimal_digit_value(char32_t c) {
  return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER ? u_charDigitValue(static_cast<UChar32>(c)) : -1;
}

// An empty text is blank. An invalid byte decodes to U+FFFD, which is not a space, so the text is
// not blank.
bool is_blank(std::string_view utf8) {
  for (std::size_t i = 0; i < utf8.size();)
    if (!is_space(decode(utf8, i))) return false;
  return true;
}

// pending_space is set only once something has been written, and a space is emitted only before
// the next non-space. So leading and trailing runs vanish: "  a \t b  " gives "a b".
std::string squash_whitespace(std::string_view utf8) {
  std::string out;
  bool pending_space = false;
  for (char32_t c : to_u32(utf8)) {
    if (is_space(c)) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    append_utf8(out, c);
  }
  return out;
}

// ---- Regex -------------------------------------------------------------------------------------

struct Regex::Impl {
  // Only the compiled pattern is stored. Every matching call makes its own matcher from it.
  std::unique_ptr<icu::RegexPattern> pattern;
};

// Flag bits other than the three known ones are ignored.
Regex::Regex(std::string_view pattern, int flags) : impl_(std::make_unique<Impl>()) {
  uint32_t icu_flags = 0;
  if (flags & kCaseInsensitive) icu_flags |= UREGEX_CASE_INSENSITIVE;
  if (flags & kMultiline) icu_flags |= UREGEX_MULTILINE;
  if (flags & kDotAll) icu_flags |= UREGEX_DOTALL;
  UErrorCode status = U_ZERO_ERROR;
  UParseError parse_error;
  // compile hands back a pattern that the unique_ptr then owns. On failure the error names both
  // the pattern and ICU's error code.
  impl_->pattern.reset(icu::RegexPattern::compile(to_icu(pattern), icu_flags, parse_error, status));
  if (U_FAILURE(status))
    throw std::invalid_argument("bad regular expression: " + std::string(pattern) + " (" + u_errorName(status) + ")");
}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

namespace {

// Converts a UTF-16 index of `s` into a code point index.
std::size_t cp_index(const icu::UnicodeString& s, int32_t utf16_index) {
  // Counts the code points before the UTF-16 index. In "😀a", UTF-16 index 2 is code point 1.
  return static_cast<std::size_t>(s.countChar32(0, utf16_index));
}

// ICU's matcher keeps a reference to `s`, so each caller holds `s` as a local that lives as long
// as the matcher.
std::unique_ptr<icu::RegexMatcher> make_matcher(const icu::RegexPattern& p, const icu::UnicodeString& s) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> m(p.matcher(s, status));
  if (U_FAILURE(status)) throw std::runtime_error("regular expression matcher failed");
  return m;
}

// Group 0 is the whole match, so groups has groupCount() + 1 entries. A group that took no part
// reports start -1 and becomes nullopt, which keeps it distinct from a group that matched empty
// text.
Regex::Match read_match(icu::RegexMatcher& m, const icu::UnicodeString& s) {
  UErrorCode status = U_ZERO_ERROR;
  Regex::Match out;
  out.start = cp_index(s, m.start(status));
  out.end = cp_index(s, m.end(status));
  for (int32_t g = 0; g <= m.groupCount(); ++g) {
    if (m.start(g, status) < 0) {
      out.groups.emplace_back(std::nullopt);
    } else {
      out.groups.emplace_back(from_icu(m.group(g, status)));
    }
  }
  return out;
}

}  // namespace

// True when the pattern matches anywhere in the text.
bool Regex::search(std::string_view utf8) const {
  icu::UnicodeString s = to_icu(utf8);
  return make_matcher(*impl_->pattern, s)->find();
}

std::optional<Regex::Match> Regex::find(std::string_view utf8, std::size_t from) const {
  icu::UnicodeString s = to_icu(utf8);
  auto m = make_matcher(*impl_->pattern, s);
  // moveIndex32 turns the code-point offset into a UTF-16 index. from = 1 in "😀a" becomes index 2.
  UErrorCode status = U_ZERO_ERROR;
  // A start past the end (in code points, of which there are at most length() here) is the end.
  int32_t start16 = s.moveIndex32(0, static_cast<int32_t>(std::min<std::size_t>(from, s.length())));
  // find with a start index resets the matcher and searches from that index onwards. No match and
  // an ICU failure both give nullopt.
  if (!m->find(start16, status) || U_FAILURE(status)) return std::nullopt;
  return read_match(*m, s);
}

std::vector<Regex::Match> Regex::find_all(std::string_view utf8) const {
  icu::UnicodeString s = to_icu(utf8);
  auto m = make_matcher(*impl_->pattern, s);
  std::vector<Match> out;
  while (m->find()) out.push_back(read_match(*m, s));
  return out;
}

std::string Regex::replace_all(std::string_view utf8, std::string_view replacement) const {
  icu::UnicodeString s = to_icu(utf8);
  auto m = make_matcher(*impl_->pattern, s);
  UErrorCode status = U_ZERO_ERROR;
  // The replacement goes through ICU's syntax, where "$1" inserts group 1.
  icu::UnicodeString out = m->replaceAll(to_icu(replacement), status);
  if (U_FAILURE(status)) throw std::runtime_error("regular expression replacement failed");
  return from_icu(out);
}

}  // namespace carrel::text
