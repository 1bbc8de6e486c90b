// Line-end hyphens: the rule that tells a word broken by the layout from a hyphenated compound.
#include "line_hyphens.hpp"

#include <array>

#include "text.hpp"

namespace carrel {
namespace {

bool is_hyphen(char32_t c) { return c == U'-' || c == U'\u2010' || c == U'\u00AD'; }
bool is_blank_in_line(char32_t c) { return c == U' ' || c == U'\t'; }

// Words that follow a suspended hyphen ("pre- and post-operative").
constexpr std::array<std::u32string_view, 4> kSuspensionWords = {U"and", U"or", U"to", U"nor"};
// Second halves of compounds written with a hyphen in medical writing; whole words only, so that
// "de-termined" is still joined while "long-term" keeps its hyphen.
constexpr std::array<std::u32string_view, 36> kCompoundTails = {
    U"up",       U"based",     U"related", U"controlled", U"blind",    U"term",     U"analysis", U"analyses",
    U"specific", U"dependent", U"induced", U"associated", U"free",     U"like",     U"wide",     U"level",
    U"risk",     U"dose",      U"cause",   U"label",      U"reported", U"adjusted", U"matched",  U"sectional",
    U"control",  U"response",  U"effect",  U"effects",    U"making",   U"being",    U"hoc",      U"ray",
    U"rays",     U"test",      U"tests",   U"invasive"};
// First halves that keep their hyphen before any word ("self-reported", "non-smokers").
constexpr std::array<std::u32string_view, 2> kCompoundHeads = {U"self", U"non"};

template <std::size_t N>
bool listed(const std::array<std::u32string_view, N>& words, std::u32string_view word) {
  for (std::u32string_view w : words)
    if (w == word) return true;
  return false;
}

// The word's letters lower-cased (ASCII letters only are folded: the lists are English).
std::u32string folded(std::u32string_view word) {
  std::u32string out(word);
  for (char32_t& c : out)
    if (c >= U'A' && c <= U'Z') c = c - U'A' + U'a';
  return out;
}

}  // namespace

JoinedLines join_line_end_hyphens(std::string_view utf8) {
  const std::u32string text = text::to_u32(utf8);
  const std::size_t n = text.size();
  std::u32string out;
  out.reserve(n);
  JoinedLines result;
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(text[i]);
    if (!is_hyphen(text[i]) || i == 0 || !text::is_letter(text[i - 1])) continue;
    std::size_t feed = i + 1;
    while (feed < n && is_blank_in_line(text[feed])) ++feed;
    if (feed >= n || text[feed] != U'\n') continue;
    std::size_t next = feed + 1;
    while (next < n && is_blank_in_line(text[next])) ++next;
    if (next >= n || !text::is_lowercase_letter(text[next])) continue;

    std::size_t head_start = i;
    while (head_start > 0 && text::is_letter(text[head_start - 1])) --head_start;
    std::size_t tail_end = next;
    while (tail_end < n && text::is_letter(text[tail_end])) ++tail_end;
    const std::u32string head = folded(std::u32string_view(text).substr(head_start, i - head_start));
    const std::u32string tail = folded(std::u32string_view(text).substr(next, tail_end - next));
    if (listed(kSuspensionWords, tail) || listed(kCompoundTails, tail) || listed(kCompoundHeads, head)) continue;

    out.pop_back();  // the hyphen
    i = next - 1;    // the next line's word follows at once
    ++result.joined;
  }
  result.text = text::to_utf8(out);
  return result;
}

}  // namespace carrel
